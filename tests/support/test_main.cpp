// The main of every test program.
//
// Each run gets a scratch temporary folder of its own (scratch_temp.hpp).
//
// `--run-as=USER` runs the selected tests as that user when started as root, so that the
// failure paths root never meets (read-only targets, unreadable folders) are exercised in CI
// too. Such a run names its tests exactly in --gtest_filter; it fails when one of them did not
// run or skipped, so a renamed test cannot quietly drop out. Started without root it has
// nothing to add to the normal run and reports itself skipped (exit code 77).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "scratch_temp.hpp"

namespace {

using testsupport::ScratchTemp;
using testsupport::temporaryBase;

constexpr int kSkipped = 77;

// Takes `--run-as=USER` out of the arguments.
std::optional<std::string> takeRunAs(int& argc, char** argv) {
    std::optional<std::string> user;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--run-as=", 9) == 0)
            user = argv[i] + 9;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return user;
}

// Drops every privilege for good: supplementary groups, then group, then user.
bool becomeUser(const passwd& pw) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0 ||
        ::setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0)
        return false;
    if (::geteuid() != pw.pw_uid || ::setresuid(0, 0, 0) == 0) return false;  // no way back
    // Changing credentials makes the process undumpable, which would stop the leak checker
    // of the sanitizer build from inspecting it.
    ::prctl(PR_SET_DUMPABLE, 1);
    return true;
}

std::set<std::string> namedTests() {
    std::set<std::string> names;
    std::stringstream filter(::testing::GTEST_FLAG(filter));
    for (std::string name; std::getline(filter, name, ':');)
        if (!name.empty()) names.insert(name);
    return names;
}

// Every named test ran and none skipped.
bool everyNamedTestRan(const std::set<std::string>& names) {
    std::set<std::string> ran;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto& test = *suite.GetTestInfo(t);
            if (!test.should_run()) continue;
            const std::string name = std::string(suite.name()) + "." + test.name();
            if (test.result()->Skipped()) std::fprintf(stderr, "%s skipped when run unprivileged\n", name.c_str());
            else ran.insert(name);
        }
    }
    bool ok = true;
    for (const auto& n : names)
        if (!ran.count(n)) {
            std::fprintf(stderr, "%s did not run unprivileged\n", n.c_str());
            ok = false;
        }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const auto runAs = takeRunAs(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    if (!runAs) {
        ScratchTemp temp(temporaryBase());
        return RUN_ALL_TESTS();
    }
    if (::geteuid() != 0) {
        std::printf("already unprivileged: the normal run covers these tests\n");
        return kSkipped;
    }
    const passwd* pw = ::getpwnam(runAs->c_str());
    if (!pw) {
        std::fprintf(stderr, "no user %s\n", runAs->c_str());
        return 1;
    }
    const passwd user = *pw;
    const auto names = namedTests();
    if (names.empty() || ::testing::GTEST_FLAG(filter).find_first_of("*?-") != std::string::npos) {
        std::fprintf(stderr, "--run-as needs the tests named exactly in --gtest_filter\n");
        return 1;
    }
    // The scratch folder sits in the world-writable /tmp, where the user can reach it.
    ScratchTemp temp("/tmp");
    if (::chown(temp.path().c_str(), user.pw_uid, user.pw_gid) != 0 || !becomeUser(user)) {
        std::perror("cannot become the unprivileged user");
        return 1;
    }
    ::setenv("HOME", temp.path().c_str(), 1);
    const int rc = RUN_ALL_TESTS();
    return everyNamedTestRan(names) ? rc : 1;
}
