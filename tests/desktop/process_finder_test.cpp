/*
 * Checks finding processes by bundle identifier, reading values from an environ block and ending a
 * process. The lookups run against a planted folder tree: bundle() writes a program and returns
 * its path, process() links a process folder to that path, and query() points the search at the
 * tree. Bundles must therefore be made before the processes that use them. The termination test
 * instead forks a real child and reaps it itself.
 */
#include "desktop/process_finder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "temp_folder.hpp"

using namespace macsorvel;

namespace {

// A planted /proc: each process is a folder with stat, environ and an exe link to a
// program inside a bundle whose Info.plist names its identifier.
struct FakeProc {
    TempFolder dir;

    std::filesystem::path bundle(const std::string& name, const std::string& id) {
        auto b = dir / "apps" / (name + ".app");
        std::filesystem::create_directories(b);
        std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                           "<key>CFBundleIdentifier</key><string>" << id << "</string></dict></plist>";
        std::ofstream(b / name) << "#!/bin/sh\n";
        return b / name;
    }
    void process(int pid, const std::filesystem::path& exe, char state = 'S',
                 const std::string& runtime = "/run/user/1000", bool deleted = false) {
        auto p = dir / "proc" / std::to_string(pid);
        std::filesystem::create_directories(p);
        // The name holds a space, as a real one may, so the state has to be read after the closing
        // parenthesis and not as the third word.
        std::ofstream(p / "stat") << pid << " (Wendlark Demon) " << state << " 1 2 3\n";
        std::string env = "HOME=/h";
        env.push_back('\0');
        env += "XDG_RUNTIME_DIR=" + runtime;
        env.push_back('\0');
        std::ofstream(p / "environ", std::ios::binary) << env;
        // Linux appends " (deleted)" to the exe link once the running file is gone. A link target
        // need not exist, so the text can be planted as it is.
        std::filesystem::create_symlink(exe.string() + (deleted ? " (deleted)" : ""), p / "exe");
    }
    ProcessQuery query() const {
        ProcessQuery q;
        q.procRoot = dir / "proc";
        // The planted folders belong to the user running the test, so this uid matches them.
        q.uid = ::getuid();
        q.runtimeDir = "/run/user/1000";
        q.excludePid = 999;
        return q;
    }
};

}  // namespace

TEST(ProcessFinder, FindsBySessionUserAndBundle) {
    FakeProc f;
    const auto daemon = f.bundle("WendlarkDemon", "com.linkdesk.WendlarkDemon");
    const auto other = f.bundle("Other", "com.linkdesk.Other");
    // Each of these four misses by just one condition: bundle, state, runtime folder or excluded
    // pid.
    f.process(10, other);
    f.process(20, daemon, 'Z');                                // zombie: not running
    f.process(30, daemon, 'S', "/run/user/2000");              // the other computer's session
    f.process(999, daemon);                                    // this process itself
    EXPECT_FALSE(FindProcessByBundleID("com.linkdesk.WendlarkDemon", nullptr, f.query()));

    f.process(40, daemon, 'S', "/run/user/1000", true);        // program replaced since it started
    f.process(41, daemon);
    auto found = findProcessesByBundleID("com.linkdesk.WendlarkDemon", f.query());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 40);
    // The planted link ends in " (deleted)", yet the plain program path is expected back.
    EXPECT_EQ(found[0].executable, daemon);
    pid_t pid = 0;
    EXPECT_TRUE(FindProcessByBundleID("com.linkdesk.WendlarkDemon", &pid, f.query()));
    EXPECT_EQ(pid, 40);
    EXPECT_FALSE(FindProcessByBundleID("com.linkdesk.wendlarkdemon", nullptr, f.query()));  // exact case
    pid = 0;
    EXPECT_EQ(ProcessIsRunningWithBundleID("com.linkdesk.WendlarkDemon", &pid, f.query()), 1);
    EXPECT_EQ(pid, 40);
    EXPECT_EQ(ProcessIsRunningWithBundleID("com.linkdesk.Missing", &pid, f.query()), 0);
    EXPECT_EQ(pid, 40);  // untouched when nothing runs
}

TEST(ProcessFinder, OtherUsersAreNotSeen) {
    if (::getuid() != 0) GTEST_SKIP() << "needs to plant a folder owned by another user";
    FakeProc f;
    const auto daemon = f.bundle("WendlarkDemon", "com.linkdesk.WendlarkDemon");
    f.process(50, daemon);
    // Only the process folder changes hands; the files in it keep their owner.
    ASSERT_EQ(::chown((f.dir / "proc/50").c_str(), 4321, 4321), 0);
    EXPECT_FALSE(FindProcessByBundleID("com.linkdesk.WendlarkDemon", nullptr, f.query()));
}

TEST(ProcessFinder, EnvironValues) {
    static const char kEnv[] = "A=1\0XDG_RUNTIME_DIR=/run/x\0XDG_RUNTIME_DIR2=/no\0";
    // sizeof also counts the terminator the compiler adds, hence the minus one; the written NULs
    // stay. A digit placed right after \0 would be read as part of the escape.
    const std::string env(kEnv, sizeof kEnv - 1);
    EXPECT_EQ(environValue(env, "XDG_RUNTIME_DIR"), "/run/x");
    EXPECT_EQ(environValue(env, "A"), "1");
    EXPECT_EQ(environValue(env, "B"), std::nullopt);
}

TEST(ProcessFinder, TerminateEndsAChild) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed fork gives -1, which kill() takes as every process it may signal, so the test must
    // stop here.
    ASSERT_GT(child, 0);
    EXPECT_TRUE(terminateProcess(child, std::chrono::milliseconds{5000}));
    int status = 0;
    // Getting the pid back shows that the child was still waiting to be reaped after
    // terminateProcess returned.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}
