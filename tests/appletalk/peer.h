// atpeer as a child of a test: started on a name table of the test's own, ready once it has told its port (it
// writes the port to a pipe and closes it, so the test blocks on the pipe instead of polling), waited for when its
// jobs are done. A crowd of them is started without waiting between them (Peer::Deferred), then each awaited.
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
    struct Deferred {};

    // Starts atpeer with args (besides --ready, and --timeout 60 unless args give one) and returns once its name is
    // in the table. ready() is false when it did not come up.
    Peer(const std::string& atpeer, std::vector<std::string> args) : Peer(atpeer, std::move(args), Deferred{}) {
        awaitReady();
    }
    // Starts atpeer and returns at once; awaitReady() waits for its name to be in the table.
    Peer(const std::string& atpeer, std::vector<std::string> args, Deferred) {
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
        readyFd_ = fds[0];
    }
    // Blocks until atpeer has registered its name and closed its end (or ended); ready() tells which.
    bool awaitReady() {
        if (readyFd_ < 0) return ready();
        std::string text;
        char buf[64];
        for (ssize_t n; (n = ::read(readyFd_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(readyFd_);
        readyFd_ = -1;
        port_ = std::atoi(text.c_str());
        return ready();
    }
    ~Peer() {
        if (readyFd_ >= 0) ::close(readyFd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ready() const { return pid_ > 0 && port_ > 0; }
    // The port atpeer told once ready: its line in the table is its name and this port.
    int port() const { return port_; }

    // Sends atpeer the signal without waiting for it to end; false when it could not be sent.
    bool signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    // Sends atpeer the signal and waits for it to end; its wait status, or -1.
    int stop(int sig) { return signal(sig) ? waitStatus() : -1; }

    // Waits for atpeer to end; its wait status, or -1.
    int waitStatus() {
        int st = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &st, 0) != pid_) return -1;
        pid_ = -1;
        return st;
    }

    // Waits for atpeer to end (after its jobs) and returns its exit status.
    int wait() {
        const int st = waitStatus();
        return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int readyFd_ = -1;  // the read end of the port's pipe until awaitReady
};

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace attest
