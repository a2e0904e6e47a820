// The AppleTalk connection: name handling and its notes, the exits, the retry rule, the writer's buffers, and a
// printer that goes away, against atpeer over the stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/TestSeams.h>

#include "ATAddress.h"
#include "ATPrint.h"
#include "peer.h"

namespace {

namespace fs = std::filesystem;

int g_sleeps = 0;
std::function<void(int)> g_onSleep;  // told the number of each wait, as it begins
void countSleep(unsigned seconds) {
    EXPECT_EQ(seconds, 5u);
    ++g_sleeps;
    if (g_onSleep) g_onSleep(g_sleeps);
}
void noExit(int) {}

// A name table of the test's own and the seams set for it.
class AppleTalk : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ni-at-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ::setenv("NI_ATALK_NAMES", (dir / "names").c_str(), 1);
        ATStandinReset();
        ATStandinSetExitProc(&noExit);
        ATStandinSetSleepProc(&countSleep);
        g_sleeps = 0;
        g_onSleep = nullptr;
    }
    void TearDown() override {
        g_onSleep = nullptr;
        peers.clear();
        NIResetAllocationSeam();
        ATStandinReset();
        fs::remove_all(dir);
    }

    std::vector<std::unique_ptr<attest::Peer>> peers;
    // Starts atpeer and returns once its name is in the table.
    void Peer(std::vector<std::string> args) {
        peers.push_back(std::make_unique<attest::Peer>(NI_ATPEER, std::move(args)));
        ASSERT_TRUE(peers.back()->ready()) << "atpeer did not come up";
    }
    // Waits for the last peer to end (it ends after its jobs) and returns what it recorded.
    std::string PeerDone(const fs::path& out) {
        peers.back()->wait();
        peers.pop_back();
        return attest::ReadAll(out);
    }
};

// atprint's exit status, or -1 when it returned a connection (closed again).
int RunAtprint(const char* name, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        const int fd = atprint(name);
        pap_close(fd);
    } catch (const ATExitCalled& e) {
        status = e.status;
    }
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return status;
}

TEST_F(AppleTalk, ExitsAndNotes) {
    Peer({"--name", "Office:Norvane_Ink@*", "--out", (dir / "job").string(), "--jobs", "3"});
    std::string err;
    // No colon: the default type, note "check 2".
    EXPECT_EQ(RunAtprint("Office", &err), -1);
    EXPECT_EQ(err.rfind("check 2: ", 0), 0u) << err;
    // Type "=": the default type, note "check 1".
    EXPECT_EQ(RunAtprint("Office:=", &err), -1);
    EXPECT_EQ(err.rfind("check 1: ", 0), 0u) << err;
    // An explicit type: no note.
    EXPECT_EQ(RunAtprint("office:norvane_ink", &err), -1);
    EXPECT_EQ(err, "");

    EXPECT_EQ(RunAtprint("=:=", &err), 1);  // wildcard object, after the note of the type
    EXPECT_EQ(err.rfind("check 1: ", 0), 0u) << err;
    EXPECT_EQ(err.find("check 2"), std::string::npos);
    EXPECT_EQ(RunAtprint("", &err), 1);
    EXPECT_EQ(err.rfind("parsing nbp name: ", 0), 0u) << err;
    EXPECT_EQ(RunAtprint("Nobody:Norvane_Ink", &err), 2);  // nothing found
    EXPECT_EQ(err, "");

    ATStandinSetStackState(2);
    EXPECT_EQ(RunAtprint("Office:Norvane_Ink", &err), 1);
    EXPECT_EQ(err, "");
    ATStandinSetStackState(-3);
    EXPECT_EQ(RunAtprint("Office:Norvane_Ink", &err), 1);
    EXPECT_EQ(err, "Other error with The AppleTalk stack\n");
}

TEST_F(AppleTalk, IsLaser) {
    ATEntity e{};
    ASSERT_EQ(nbp_parse_entity(&e, "P:LaserWriter"), 0);
    EXPECT_EQ(isLaser(&e), 1);
    ASSERT_EQ(nbp_parse_entity(&e, "P:LASERSHARED@Zone"), 0);
    EXPECT_EQ(isLaser(&e), 1);
    ASSERT_EQ(nbp_parse_entity(&e, "P:LaserWriters"), 0);
    EXPECT_EQ(isLaser(&e), 0);
    ASSERT_EQ(nbp_parse_entity(&e, "P:Norvane_Ink"), 0);
    EXPECT_EQ(isLaser(&e), 0);
}

// A printer that refuses opens is tried five times five seconds apart, then looked up again.
TEST_F(AppleTalk, RetryRule) {
    Peer({"--name", "Busy:Norvane_Ink", "--out", (dir / "job").string(), "--refuse", "7"});
    EXPECT_EQ(RunAtprint("Busy:Norvane_Ink"), -1);
    EXPECT_EQ(g_sleeps, 7);
}

TEST_F(AppleTalk, SocketErrorEndsTheProcess) {
    Peer({"--name", "Bad:Norvane_Ink", "--out", (dir / "job").string(), "--socket-error"});
    std::string err;
    EXPECT_EQ(RunAtprint("Bad:Norvane_Ink", &err), 2);
    EXPECT_EQ(err.rfind("Socket Error ", 0), 0u) << err;
    EXPECT_EQ(g_sleeps, 0);
}

// The writer: 16384 bytes first, 32768 after the first flush, an empty flush writes nothing, a write that fills
// the buffer exactly waits for the next, a large write goes in full buffers, delete writes the rest.
TEST_F(AppleTalk, WriterBuffers) {
    const fs::path out = dir / "job";
    Peer({"--name", "W:Norvane_Ink", "--out", out.string()});
    PMIOHelper* h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<char> data(200000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    EXPECT_EQ(PMIOWriteAT(h, data.data(), 0, "W:Norvane_Ink"), 0);  // the first write opens, whatever its count
    EXPECT_EQ(h->bufferLength, 16384u);
    EXPECT_EQ(PMIOFlushAT(h), 0);  // nothing waiting: nothing written, the size stays
    EXPECT_EQ(h->bufferLength, 16384u);
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 16384, "ignored"), 0);
    EXPECT_EQ(h->bufferPtr - h->bufferBase, 16384);  // full, not yet written
    EXPECT_EQ(PMIOWriteAT(h, data.data() + 16384, 1, "ignored"), 0);
    EXPECT_EQ(h->bufferLength, 32768u);
    EXPECT_EQ(h->bufferPtr - h->bufferBase, 1);
    // 1 + 100000 bytes: 32767 fill the buffer, then two full buffers, 2698 left waiting.
    EXPECT_EQ(PMIOWriteAT(h, data.data() + 16385, 100000, "ignored"), 0);
    EXPECT_EQ(h->bufferPtr - h->bufferBase, 100001 - 32768 * 3);
    EXPECT_EQ(PMIODeleteAT(h), 0);
    const std::string got = PeerDone(out);
    EXPECT_EQ(got, std::string(data.data(), 116385));
}

// A fresh writer given more than both buffer sizes at once: 16384, then full 32768-byte buffers, the rest waits.
TEST_F(AppleTalk, LargeFirstWrite) {
    const fs::path out = dir / "job";
    Peer({"--name", "L:Norvane_Ink", "--out", out.string()});
    PMIOHelper* h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    std::vector<char> data(16384 + 2 * 32768 + 100, 'x');
    EXPECT_EQ(PMIOWriteAT(h, data.data(), static_cast<long>(data.size()), "L:Norvane_Ink"), 0);
    EXPECT_EQ(h->bufferLength, 32768u);
    EXPECT_EQ(h->bufferPtr - h->bufferBase, 100);
    EXPECT_EQ(PMIODeleteAT(h), 0);
    EXPECT_EQ(PeerDone(out).size(), data.size());
}

// A printer that goes away mid-job: the write it did not take fails with an I/O error, and so does every later
// one; nothing more is sent.
TEST_F(AppleTalk, PeerDropsMidStream) {
    const fs::path out = dir / "job";
    Peer({"--name", "D:Norvane_Ink", "--out", out.string(), "--drop-after", "5000"});
    PMIOHelper* h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    std::vector<char> data(4000, 'd');
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 4000, "D:Norvane_Ink"), 0);
    EXPECT_EQ(PMIOFlushAT(h), 0);  // taken whole
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 4000, "D:Norvane_Ink"), 0);
    EXPECT_EQ(PMIOFlushAT(h), -36);  // crosses the point where the printer goes
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 10, "D:Norvane_Ink"), -36);
    EXPECT_EQ(PMIOFlushWaitAT(h), -36);
    EXPECT_EQ(PMIODeleteAT(h), -36);
    EXPECT_EQ(PeerDone(out).size(), 5000u);
}

// A printer that hangs mid-job (takes 5000 bytes, then neither reads nor answers, and holds the connection for
// longer than any test runs): the write it leaves unacknowledged fails with the I/O error of a printer that went
// away once the answer time has passed, and so does everything after it. Until the printer hangs, the answer time
// is the default one, so that no answer it does give can come too late.
TEST_F(AppleTalk, PrinterThatStopsAnsweringFailsTheWrite) {
    const fs::path out = dir / "job";
    Peer({"--name", "S:Norvane_Ink", "--out", out.string(), "--stall-after", "5000", "--timeout", "600"});
    PMIOHelper* h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    std::vector<char> data(4000, 's');
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 4000, "S:Norvane_Ink"), 0);
    EXPECT_EQ(PMIOFlushAT(h), 0);
    ATStandinSetAnswerTime(100);
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 4000, "S:Norvane_Ink"), 0);
    EXPECT_EQ(PMIOFlushAT(h), -36);  // reaches the point where the printer hangs
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 10, "S:Norvane_Ink"), -36);
    EXPECT_EQ(PMIOFlushWaitAT(h), -36);
    EXPECT_EQ(PMIODeleteAT(h), -36);  // closes the connection: the printer lets go of the job
    EXPECT_EQ(PeerDone(out).size(), 5000u);
}

// An open the printer never answers is an open that failed: tried again five seconds later, five times a cycle,
// looked up again after each cycle, for as long as the printer does not answer.
TEST_F(AppleTalk, AnUnansweredOpenIsRetriedUnderTheRule) {
    // Seven opens unanswered, across the lookup after the fifth; the eighth is answered, waited for as long as
    // usual (the answer time goes back to the default before it).
    Peer({"--name", "Mute:Norvane_Ink", "--out", (dir / "job").string(), "--silent", "7", "--timeout", "600"});
    ATStandinSetAnswerTime(50);
    g_onSleep = [](int n) {
        if (n == 7) ATStandinSetAnswerTime(0);
    };
    std::string err;
    EXPECT_EQ(RunAtprint("Mute:Norvane_Ink", &err), -1);
    EXPECT_EQ(g_sleeps, 7);
    EXPECT_EQ(err, "");
    EXPECT_EQ(peers.back()->wait(), 0);  // it took the eighth open as its one job
    peers.pop_back();

    // A printer that answers no open at all: after five unanswered opens the name is looked up again, and with the
    // name gone from the table by then the process ends as on a printer that was never found.
    Peer({"--name", "Mute:Norvane_Ink", "--out", (dir / "job2").string(), "--silent", "1000", "--timeout", "600"});
    ATStandinSetAnswerTime(50);
    g_sleeps = 0;
    g_onSleep = [this](int n) {
        if (n == 5) std::ofstream(dir / "names", std::ios::trunc);
    };
    EXPECT_EQ(RunAtprint("Mute:Norvane_Ink", &err), 2);
    EXPECT_EQ(g_sleeps, 5);
    EXPECT_EQ(err, "");
}

// A buffer that cannot be had: -108, and from then on nothing more is written.
TEST_F(AppleTalk, BufferAllocationFailures) {
    // The later, larger buffer: the first one's bytes went out, then the writer stops.
    const fs::path out = dir / "job";
    Peer({"--name", "M:Norvane_Ink", "--out", out.string()});
    PMIOHelper* h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    std::vector<char> data(16384, 'm');
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 16384, "M:Norvane_Ink"), 0);
    NIFailNthAllocation(1);
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 100, "M:Norvane_Ink"), -108);
    EXPECT_EQ(PMIOWriteAT(h, data.data(), 100, "M:Norvane_Ink"), -108);
    NIResetAllocationSeam();
    EXPECT_EQ(PMIODeleteAT(h), -108);
    EXPECT_EQ(PeerDone(out).size(), 16384u);

    // Without its first buffer a writer opens no connection (no printer is registered now: a lookup would end the
    // test by the exit) and closes none: not the last job's, whose number the process may have given to a file
    // since.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    PMIOHelper* first = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    NIFailNthAllocation(1);
    char byte = 'b';
    EXPECT_EQ(PMIOWriteAT(first, &byte, 1, "M:Norvane_Ink"), -108);
    EXPECT_EQ(PMIOWriteAT(first, &byte, 1, "M:Norvane_Ink"), -108);
    EXPECT_EQ(PMIOFlushAT(first), -108);
    EXPECT_EQ(PMIODeleteAT(first), -108);
    EXPECT_EQ(::fcntl(file, F_GETFD), FD_CLOEXEC) << "the file was closed";
    ::close(file);
}

// Replies are discarded only on a connection to a printer of one of the two laser types.
TEST_F(AppleTalk, RepliesIgnoredOnlyForLaserTypes) {
    Peer({"--name", "Lw:LaserWriter", "--out", (dir / "lw").string()});
    Peer({"--name", "Ni:Norvane_Ink", "--out", (dir / "ni").string()});
    ::testing::internal::CaptureStderr();
    const int laser = atprint("Lw:laserwriter");
    EXPECT_EQ(ATStandinIgnoresReplies(laser), 1);
    pap_close(laser);
    const int ink = atprint("Ni:Norvane_Ink");
    EXPECT_EQ(ATStandinIgnoresReplies(ink), 0);
    pap_close(ink);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// atpeer ended by a signal takes its own line out of the name table, whatever it was doing, and leaves the other
// lines alone: a name left behind would send the next job to a printer that no longer exists, retried without end.
TEST_F(AppleTalk, AtpeerEndedBySignalLeavesNoName) {
    enum class State { Waiting, InJob, Hanging };
    struct Case {
        int sig;
        State state;
        std::size_t recorded;  // bytes the job file holds afterwards
    };
    const Case cases[] = {
        {SIGTERM, State::Waiting, 0}, {SIGINT, State::Waiting, 0},   {SIGHUP, State::Waiting, 0},
        {SIGTERM, State::InJob, 100}, {SIGINT, State::InJob, 100},   {SIGHUP, State::InJob, 100},
        {SIGTERM, State::Hanging, 200}, {SIGINT, State::Hanging, 200}, {SIGHUP, State::Hanging, 200},
    };
    const fs::path table = dir / "names";
    const std::string other = "Other:Norvane_Ink@* 1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " state " << static_cast<int>(c.state));
        const fs::path out = dir / "sig.prn";
        fs::remove(out);
        std::ofstream(table, std::ios::trunc) << other;
        attest::Peer peer(NI_ATPEER, {"--name", "Sig:Norvane_Ink", "--out", out.string(), "--stall-after", "200",
                                      "--timeout", "600"});
        ASSERT_TRUE(peer.ready());
        ASSERT_NE(attest::ReadAll(table).find("Sig:Norvane_Ink "), std::string::npos);

        int fd = -1;
        if (c.state != State::Waiting) {
            fd = atprint("Sig:Norvane_Ink");
            ASSERT_GE(fd, 0);
            std::vector<char> bytes(300, 'q');
            if (c.state == State::InJob) {
                // Two frames taken and acknowledged: the printer waits for the next.
                ASSERT_EQ(pap_write(fd, bytes.data(), 50, 0, 0), 0);
                ASSERT_EQ(pap_write(fd, bytes.data(), 50, 0, 0), 0);
            } else {
                // The frame crosses byte 200: the printer hangs, and holds the connection.
                ATStandinSetAnswerTime(50);
                EXPECT_EQ(pap_write(fd, bytes.data(), 300, 0, 0), -1);
                ATStandinSetAnswerTime(0);
            }
        }
        const int status = peer.stop(c.sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(attest::ReadAll(table), other);
        if (c.state != State::Waiting) {
            EXPECT_EQ(attest::ReadAll(out).size(), c.recorded);
        }
        if (fd >= 0) pap_close(fd);
    }
}

// The name table's lines, in order of name.
std::vector<std::string> TableLines(const fs::path& table) {
    std::vector<std::string> lines;
    std::ifstream in(table);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Printers that come and go at the same moment, over many rounds: a new crowd registers while the last one's
// survivors leave, then a part of the crowd ends at once, some by a signal, some by finishing their job. After each
// step the table holds exactly the lines of the printers still running and the line of one outside the crowd: a
// change made from a table read before another's change would lose a new line or bring a removed one back. A
// printer looked up while others change the table is found (the table is never seen half written).
TEST_F(AppleTalk, AtpeersComingAndGoingAtOnceKeepTheTableExact) {
    constexpr int kCrowd = 20;
    constexpr int kRounds = 6;
    const fs::path table = dir / "names";
    const std::string other = "Other:Norvane_Ink@* 1";
    std::ofstream(table) << other << "\n";
    struct Running {
        std::string name;
        std::unique_ptr<attest::Peer> peer;
    };
    std::vector<Running> running;
    auto expected = [&] {
        std::vector<std::string> lines{other};
        for (const Running& r : running) lines.push_back(r.name + " " + std::to_string(r.peer->port()));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<Running> crowd;
        for (int i = 0; i < kCrowd; ++i) {
            const std::string tag = std::to_string(round) + "-" + std::to_string(i);
            std::vector<std::string> args{"--name", "Crowd" + tag + ":Norvane_Ink", "--out",
                                          (dir / ("crowd" + tag + ".prn")).string()};
            crowd.push_back({args[1], std::make_unique<attest::Peer>(NI_ATPEER, args, attest::Peer::Deferred{})});
        }
        for (Running& r : running) EXPECT_TRUE(r.peer->signal(SIGTERM));
        for (Running& c : crowd) ASSERT_TRUE(c.peer->awaitReady()) << c.name << " did not come up";
        for (Running& r : running) {
            const int status = r.peer->waitStatus();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << r.name << " " << status;
        }
        running = std::move(crowd);
        EXPECT_EQ(TableLines(table), expected());

        // A third ends by SIGTERM, a third by finishing a job, a different third in each round; the jobs are looked
        // up while the signalled ones take their lines out.
        std::vector<Running> signalled, finishing, staying;
        for (int i = 0; i < kCrowd; ++i) {
            Running& r = running[static_cast<std::size_t>(i)];
            switch ((i + round) % 3) {
            case 0: signalled.push_back(std::move(r)); break;
            case 1: finishing.push_back(std::move(r)); break;
            default: staying.push_back(std::move(r)); break;
            }
        }
        running = std::move(staying);
        for (Running& r : signalled) EXPECT_TRUE(r.peer->signal(SIGTERM));
        std::vector<int> jobs;
        for (Running& r : finishing) {
            ATEntity entity{};
            ASSERT_EQ(nbp_parse_entity(&entity, r.name.c_str()), 0);
            ATNameTuple found[2];
            const int n = nbp_lookup(&entity, found, 2);
            EXPECT_EQ(n, 1) << r.name << " looked up while the table changes";
            if (n >= 1) {
                EXPECT_EQ(found[0].port, r.peer->port()) << r.name;
            }
            ATNameTuple at{entity, static_cast<uint16_t>(r.peer->port())};
            const int fd = pap_open(&at);
            ASSERT_GE(fd, 0) << r.name << ": " << pap_status_get();
            EXPECT_EQ(pap_write(fd, "x", 1, 1, 0), 0);
            jobs.push_back(fd);
        }
        for (int fd : jobs) pap_close(fd);  // each printer's job ends, and the printer with it
        for (Running& r : signalled) {
            const int status = r.peer->waitStatus();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << r.name << " " << status;
        }
        for (Running& r : finishing) EXPECT_EQ(r.peer->wait(), 0) << r.name;
        EXPECT_EQ(TableLines(table), expected());
    }
    for (Running& r : running) EXPECT_TRUE(r.peer->signal(SIGTERM));
    for (Running& r : running) r.peer->waitStatus();
    running.clear();
    EXPECT_EQ(TableLines(table), expected());
}

// A link planted at the table's path is replaced by a table of atpeer's own, never written through nor read: the
// file it points to stays as it was (or absent), whether the link was there before atpeer registered or came while
// it ran. The table it leaves is readable by others, as one it creates always was.
TEST_F(AppleTalk, AtpeerReplacesALinkAtTheTablePath) {
    struct Case {
        bool targetExists;
        bool plantedWhileRunning;
    };
    const Case cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    const fs::path table = dir / "names";
    const fs::path target = dir / "target";
    const std::string targetText = "Target:Norvane_Ink@* 2\n";
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto plant = [&](bool targetExists) {
        fs::remove(table);
        if (targetExists) std::ofstream(target) << targetText;
        fs::create_symlink(target, table);
    };
    auto expectTable = [&](const std::string& text) {
        struct stat st {};
        ASSERT_EQ(::lstat(table.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << st.st_mode;
        EXPECT_EQ(attest::ReadAll(table), text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << (c.targetExists ? "exists" : "absent") << ", planted "
                                        << (c.plantedWhileRunning ? "while running" : "before"));
        fs::remove(table);
        fs::remove(target);
        if (!c.plantedWhileRunning) plant(c.targetExists);
        attest::Peer peer(NI_ATPEER, {"--name", "Link:Norvane_Ink", "--out", (dir / "link.prn").string()});
        ASSERT_TRUE(peer.ready());
        if (c.plantedWhileRunning) {
            plant(c.targetExists);
        } else {
            expectTable("Link:Norvane_Ink " + std::to_string(peer.port()) + "\n");
        }
        const int status = peer.stop(SIGTERM);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        expectTable("");
        if (c.targetExists) {
            EXPECT_EQ(attest::ReadAll(target), targetText);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
}

// A table atpeer cannot write ends it with an error before it tells its port.
TEST_F(AppleTalk, AtpeerThatCannotWriteTheTableEnds) {
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    const fs::path tables[] = {dir / "missing" / "names", folder};
    for (const fs::path& t : tables) {
        SCOPED_TRACE(t.string());
        attest::Peer peer(NI_ATPEER, {"--name", "Lost:Norvane_Ink", "--out", (dir / "lost.prn").string(), "--table",
                                      t.string()});
        EXPECT_FALSE(peer.ready());
        EXPECT_EQ(peer.wait(), 1);
    }
}

}  // namespace

namespace {

TEST(AppleTalkAddress, NameFromTheAddress) {
    struct Case {
        const char* address;
        int result;
        const char* name;
    };
    const std::string longest(59, 'n');
    const std::string tooLong(60, 'n');
    const std::string a59 = "pap://" + longest + "@Zone";
    const std::string a60 = "pap://" + tooLong;
    const std::string withNul("pap://Office\0Other", 18);
    const Case cases[] = {
        {"pap://Office Printer:Norvane_Ink@Second Floor", 0, "Office Printer:Norvane_Ink"},
        {"pap://Office", 0, "Office"},
        {"xx pap://Lab@*", 0, "Lab"},
        {"usb://Office", 0, ""},  // no "pap": no name
        {"pap", 0, ""},
        {"pap:/", 0, ""},  // shorter than the scheme
        {"pap://", 0, ""},
        {a59.c_str(), 0, longest.c_str()},
        {a60.c_str(), -50, ""},  // refused rather than cut
    };
    for (const Case& c : cases) {
        char out[kATPrinterNameSize];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ATPrinterNameFromAddress(c.address, out), c.result) << c.address;
        EXPECT_STREQ(out, c.name) << c.address;
    }
    // A NUL inside the name would cut it short where the name is read as a text: refused.
    char out[kATPrinterNameSize];
    EXPECT_EQ(ATPrinterNameFromAddress(withNul, out), -50);
    EXPECT_STREQ(out, "");
}

}  // namespace
