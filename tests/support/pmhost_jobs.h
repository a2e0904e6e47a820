// What the end-to-end tests of the printer modules share: a scratch folder per test process, the test chart that
// testpage draws, and running pmhost print on a bundle with its output, standard output and standard error kept
// beside each other in that folder. Needs NI_PMHOST, NI_TESTPAGE and NI_BUNDLE_DIR from the test's build.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "e2e_run.h"

namespace e2e {

// A folder of this test process below the system's temporary folder, made on first use and removed with everything
// in it when the process ends (one per process: the first prefix names it).
inline const std::filesystem::path& WorkDir(const std::string& prefix) {
    struct Scratch {
        std::filesystem::path path;
        explicit Scratch(std::filesystem::path p) : path(std::move(p)) { std::filesystem::create_directories(path); }
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Scratch scratch(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())));
    return scratch.path;
}

// testpage's chart of 300 x 400 pixels in dir, drawn once per process.
inline const std::filesystem::path& TestChart(const std::filesystem::path& dir) {
    static const std::filesystem::path p = [&] {
        const std::filesystem::path png = dir / "chart.png";
        const Result r = RunCommand(std::string(NI_TESTPAGE) + " " + Quote(png.string()) + " 300 400", dir / "tp.out",
                                    dir / "tp.err");
        EXPECT_EQ(r.exit, 0) << r.err;
        return png;
    }();
    return p;
}

// Runs `pmhost print` on the named bundle of the build with the given options and images (already quoted); the
// stream goes to dir/name.bin.
inline Result PrintJob(const std::filesystem::path& dir, const std::string& name, const std::string& bundle,
                       const std::string& args) {
    const std::string path = std::string(NI_BUNDLE_DIR) + "/" + bundle + ".plugin";
    const std::string cmd = std::string(NI_PMHOST) + " print " + Quote(path) + " -o " +
                            Quote((dir / (name + ".bin")).string()) + " " + args;
    return RunCommand(cmd, dir / (name + ".out"), dir / (name + ".err"));
}

// streamdump's own verdict on a stream file of dir.
inline Result Streamdump(const std::filesystem::path& dir, const std::string& name) {
    return RunCommand(std::string(NI_STREAMDUMP) + " " + Quote((dir / (name + ".bin")).string()), dir / (name + ".sd"),
                      dir / (name + ".sderr"));
}

}  // namespace e2e
