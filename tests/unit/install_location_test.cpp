/*
 * Checks how a relative way is applied to a folder, with fixed paths, and how the program finds
 * its own folder, against the running test binary.
 */
#include "runtime/install_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/platform.h"

namespace hemquiz {
namespace {

// The way is worked through part by part. From /opt/hq/libexec/bin, "../../share//./hemquiz/"
// drops bin and libexec, adds share, skips the empty part and the dot, and adds hemquiz without
// its last slash. At the root, ".." stays at the root.
TEST(InstallLocation, AWayFromTheProgramsFolderEndsInTheRightFolder) {
    struct Case {
        const char* folder;
        const char* way;
        const char* expected;
    };
    for (const Case& c : {
             Case{"/usr/bin", "../share/hemquiz", "/usr/share/hemquiz"},
             Case{"/home/ann/opt/hemquiz-1.1.0-Linux/bin", "../share/man/man1",
                  "/home/ann/opt/hemquiz-1.1.0-Linux/share/man/man1"},
             Case{"/bin", "../share/hemquiz", "/share/hemquiz"},
             Case{"/", "../share/hemquiz", "/share/hemquiz"},
             Case{"/opt/hq/libexec/bin", "../../share//./hemquiz/", "/opt/hq/share/hemquiz"},
             Case{"/opt/hq/bin", "share", "/opt/hq/bin/share"},
             Case{"/opt/hq/bin", "", "/opt/hq/bin"},
         }) {
        EXPECT_EQ(follow_way(c.folder, c.way), c.expected) << c.folder << " + " << c.way;
    }
}

// The tests run as a program of their own: its folder is the one its file is in.
TEST(InstallLocation, TheProgramsFolderHoldsTheRunningProgram) {
    const std::string program = platform::running_program_path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
    // Holds only while the test binary is called unit_tests; renaming the build target means
    // changing this too.
    EXPECT_EQ(program_folder() + "/unit_tests", program);
    char real[4096];
    ASSERT_NE(::realpath(program.c_str(), real), nullptr);
    EXPECT_EQ(std::string(real), program) << "links are resolved";
}

}  // namespace
}  // namespace hemquiz
