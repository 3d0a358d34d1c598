/*
 * Checks where log lines end up: in the journal, on stderr or in both. The fixture replaces the
 * journal with a writer that records lines or reports failure, and captures stderr around the
 * logging calls. A test sets the environment and the writer first, then calls configureLog(),
 * which sends a probe line to learn whether the journal answers, and then logs. Logging
 * configuration is global to the process, so it is reset after each test, and between cases in the
 * loops.
 */
#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace {

struct JournalLine {
    plat::LogPriority priority;
    std::string identifier;
    std::string line;
};

// Captures what reaches the journal (or refuses it) and what reaches stderr.
class LogDestination : public ::testing::Test {
protected:
    // The writer installed by useJournal() holds this, so it has to be removed before the fixture
    // is destroyed.
    void TearDown() override {
        plat::resetLogConfiguration();
        plat::setJournalWriter({});
    }

    // Takes effect on the next configureLog(), so call it first. With reachable false nothing is
    // recorded, and the negative return tells the logger that the line was not taken.
    void useJournal(bool reachable) {
        plat::setJournalWriter([this, reachable](plat::LogPriority p, std::string_view id, std::string_view line) {
            if (!reachable) return -2;  // -ENOENT: no journal socket
            journal.push_back({p, std::string(id), std::string(line)});
            return 0;
        });
    }

    // Logs one informational and one warning line, returning what stderr showed.
    std::string logBoth() {
        ::testing::internal::CaptureStderr();
        // This text carries no priority and is logged as Info; together with the Warning below it
        // shows where a quiet run draws the line.
        plat::log("Enter handleDriveInfo");
        plat::logAt(plat::LogPriority::Warning, "No device");
        return ::testing::internal::GetCapturedStderr();
    }

    std::vector<JournalLine> journal;
};

TEST_F(LogDestination, BeforeConfigurationEveryLineGoesToStderr) {
    useJournal(true);
    EXPECT_EQ(logBoth(), "Enter handleDriveInfo\nNo device\n");
    EXPECT_TRUE(journal.empty());
}

TEST_F(LogDestination, TheJournalGetsEveryLineWithIdentifierAndPriority) {
    // Keeps a LINKDESK_VERBOSE set in the tester's own shell from changing the outcome.
    ScopedEnv quiet("LINKDESK_VERBOSE", std::nullopt);
    useJournal(true);
    plat::configureLog("WendlarkDemon", false);
    EXPECT_EQ(logBoth(), "");  // a quiet run keeps the terminal clear
    ASSERT_EQ(journal.size(), 3u);  // the probe line, then the two
    // Index 0 is the probe line, so the logged lines start at 1.
    EXPECT_EQ(journal[1].identifier, "WendlarkDemon");
    EXPECT_EQ(journal[1].priority, plat::LogPriority::Info);
    EXPECT_EQ(journal[1].line, "Enter handleDriveInfo");
    EXPECT_EQ(journal[2].priority, plat::LogPriority::Warning);
}

TEST_F(LogDestination, WithoutTheJournalAQuietRunShowsOnlyWhatNeedsTheEye) {
    ScopedEnv quiet("LINKDESK_VERBOSE", std::nullopt);
    useJournal(false);
    plat::configureLog("linkdesk-cable", false);
    // The Info line is dropped and only the Warning reaches stderr.
    EXPECT_EQ(logBoth(), "No device\n");
}

TEST_F(LogDestination, VerboseCopiesEveryLineToStderr) {
    struct Case {
        std::optional<std::string> env;
        bool flag;
        bool journalUp;
    };
    // Either the flag or the variable is enough to turn verbosity on. The last case has no
    // journal, where stderr must still show each line once, not twice.
    for (const Case& c : {Case{std::nullopt, true, true}, Case{"1", false, true}, Case{"1", false, false}}) {
        ScopedEnv verbose("LINKDESK_VERBOSE", c.env);
        useJournal(c.journalUp);
        plat::configureLog("MacSorvel", c.flag);
        EXPECT_TRUE(plat::logVerbose());
        EXPECT_EQ(logBoth(), "Enter handleDriveInfo\nNo device\n");
        plat::resetLogConfiguration();
    }
}

// A failure reaches the person on stderr exactly once and the journal as an error, whether the
// journal is there and whatever the verbosity.
TEST_F(LogDestination, AFailureReachesStderrAndTheJournalOnce) {
    struct Case {
        bool verbose;
        bool journalUp;
    };
    // All four combinations, because two routes lead to stderr: the copy made when verbose and the
    // fallback without a journal. Neither may add a second copy of the failure.
    for (const Case& c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.verbose) + std::to_string(c.journalUp));
        ScopedEnv quiet("LINKDESK_VERBOSE", std::nullopt);
        // Earlier cases leave their probe and failure lines here, which would upset the count of 2
        // below.
        journal.clear();
        useJournal(c.journalUp);
        plat::configureLog("MacSorvelShell", c.verbose);
        ::testing::internal::CaptureStderr();
        plat::logfFailure("No Archive! %s", "(x)");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No Archive! (x)\n");
        if (c.journalUp) {
            ASSERT_EQ(journal.size(), 2u);
            EXPECT_EQ(journal[1].priority, plat::LogPriority::Error);
            EXPECT_EQ(journal[1].line, "No Archive! (x)");
        }
        plat::resetLogConfiguration();
    }
}

TEST(LogFlags, VerboseIsTakenOutOfTheArguments) {
    // argv needs writable char pointers, so the arguments live in strings instead of literals.
    std::string a0 = "prog", a1 = "--verbose", a2 = "ls", a3 = "/x";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    EXPECT_TRUE(plat::takeVerboseFlag(argc, argv));
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "ls");
    EXPECT_STREQ(argv[2], "/x");
    // The later arguments move down one place and the closing null moves with them, from index 4
    // to 3, so code that walks argv up to null still stops correctly.
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_FALSE(plat::takeVerboseFlag(argc, argv));
    EXPECT_EQ(argc, 3);
}

}  // namespace
