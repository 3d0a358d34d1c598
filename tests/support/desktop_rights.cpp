/*
 * Runs the current gtest test a second time, in a child without two capabilities, when this
 * process could ignore mode bits. One function serves both sides: the parent spawns the child,
 * waits, and turns a bad outcome into a failure of its own test, while the child finds the
 * capabilities gone, writes the mark file named in its environment and goes on with the test body.
 * The parent looks for the mark before it removes the folder that holds it.
 */
#include "support/desktop_rights.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace linkdesk::testing {

namespace {

// The child marks here that it ran the test, so a filter that matched nothing cannot pass.
constexpr const char* kRanMark = "LINKDESK_DESKTOP_RIGHTS_MARK";

// Good for capabilities 0 to 31, the low word: CAP_DAC_OVERRIDE is 1, so its mask is 2.
bool hasEffective(__u32 lowSet, int cap) { return (lowSet & (1u << cap)) != 0; }

}  // namespace

bool bypassesFilePermissions() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return hasEffective(data[0].effective, CAP_DAC_OVERRIDE) || hasEffective(data[0].effective, CAP_DAC_READ_SEARCH);
}

bool ranWithDesktopRights() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!bypassesFilePermissions()) {
        if (const char* mark = std::getenv(kRanMark)) std::ofstream(mark) << test->name();
        return false;
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    char dir[] = "/tmp/linkdesk-rights-XXXXXX";
    if (!::mkdtemp(dir)) {
        ADD_FAILURE() << "no folder for the desktop-rights run of " << name;
        return true;
    }
    const std::string mark = std::string(dir) + "/ran";
    // /proc/self/exe is resolved here: setpriv's own would name setpriv.
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string filter = "--gtest_filter=" + name;
    // Both sets matter, since an exec by root regains what either still allows. Disabled tests are
    // let in so that one run on request here also runs in the child.
    std::vector<const char*> argv = {"setpriv",
                                     "--inh-caps=-dac_override,-dac_read_search",
                                     "--bounding-set=-dac_override,-dac_read_search",
                                     self.c_str(),
                                     filter.c_str(),
                                     "--gtest_also_run_disabled_tests",
                                     nullptr};
    // The child's environment is this one plus the mark; spawned, not forked, since the
    // fixture may already run threads.
    const std::string markVariable = std::string(kRanMark) + "=" + mark;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kRanMark, std::strlen(kRanMark)) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(markVariable.c_str()));
    env.push_back(nullptr);
    // Parent and child share these streams, so what is buffered here must come out before the
    // child writes.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), env.data()) != 0)
        child = -1;
    int status = 0;
    // A failed spawn must not get as far as waitpid, where -1 means any child of this process.
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    const bool ran = std::filesystem::exists(mark, ec);
    std::filesystem::remove_all(dir, ec);
    if (child < 0 || !waited) {
        ADD_FAILURE() << "could not start the desktop-rights run of " << name;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This prints the raw wait status, so an exit code of 1 shows as 256.
        ADD_FAILURE() << name << " failed without root's file capabilities (status " << status << ")";
    } else if (!ran) {
        ADD_FAILURE() << name << " did not run in the desktop-rights child";
    }
    return true;
}

}  // namespace linkdesk::testing
