// Running pmhost and friends as child processes from the end-to-end tests, and reading back what they wrote.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {

struct Result {
    int exit = -1;
    std::string err;  // standard error
};

// A word for the shell: single-quoted, with any single quote closed, escaped and reopened.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command line through the shell; standard output goes to `out`, standard error to `err` and is returned.
inline Result RunCommand(const std::string& cmd, const std::filesystem::path& out, const std::filesystem::path& err) {
    const std::string line = cmd + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(line.c_str());
    Result r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    r.err.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return r;
}

}  // namespace e2e
