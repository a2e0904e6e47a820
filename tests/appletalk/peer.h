// atpeer as a child of a test: started on a name table of the test's own, ready once it has told its port (it
// writes the port to a pipe and closes it, so the test blocks on the pipe instead of polling), waited for when its
// jobs are done.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace attest {

class Peer {
public:
    // Starts atpeer with args (besides --ready, and --timeout 60 unless args give one) and returns once its name is
    // in the table. ready() is false when it did not come up.
    Peer(const std::string& atpeer, std::vector<std::string> args) {
        // Close-on-exec: only the duplicate on atpeer's standard output stays open in the child, so the pipe ends
        // when atpeer closes that, and no other child holds it open.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        args.insert(args.begin(), atpeer);
        args.insert(args.end(), {"--ready", "-"});
        if (std::find(args.begin(), args.end(), "--timeout") == args.end()) args.insert(args.end(), {"--timeout", "60"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int spawned = ::posix_spawn(&pid_, atpeer.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // Blocks until atpeer has registered its name and closed its end (or ended).
        std::string text;
        char buf[64];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        port_ = std::atoi(text.c_str());
    }
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ready() const { return pid_ > 0 && port_ > 0; }

    // Sends atpeer the signal and waits for it to end; its wait status, or -1.
    int stop(int sig) {
        int st = 0;
        if (pid_ <= 0 || ::kill(pid_, sig) != 0 || ::waitpid(pid_, &st, 0) != pid_) return -1;
        pid_ = -1;
        return st;
    }

    // Waits for atpeer to end (after its jobs) and returns its exit status.
    int wait() {
        int st = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &st, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace attest
