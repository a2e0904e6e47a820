// Runs a shell command line for a test: its exit status (-1 when it did not exit normally or could not start) and
// everything it wrote to its standard output. The command line redirects standard error itself where a test wants it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace testsupport {

struct CommandResult {
    int status = -1;
    std::string out;
};

inline CommandResult RunCommand(const std::string& commandLine) {
    CommandResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (started == 0) {
        std::array<char, 4096> buf;
        ssize_t n;
        while ((n = read(fds[0], buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) r.out.append(buf.data(), static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    if (started == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

}  // namespace testsupport
