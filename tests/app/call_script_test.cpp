// The script caller against a small script with handlers: arguments as a vector (no shell
// reads them), the output as the result list, a failing handler's alert, and the calls
// refused before the script runs.

#include "app/core/call_script.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/temp_folder.hpp"

using namespace macsorvel;
using namespace std::chrono_literals;

namespace {

struct Caller {
    std::vector<std::string> alerts;
    TCallScript script;
    explicit Caller(const std::string& url = HANDLERS_SCRIPT, std::chrono::milliseconds timeout = TCallScript::kDefaultTimeout)
        : script(url, [this](const std::string& title, const std::string& message) { alerts.push_back(title + ": " + message); },
                 timeout) {}
};

}  // namespace

TEST(CallScript, LoadsAReadableFileOnly) {
    TempFolder dir;
    struct Case {
        std::string url;
        bool loaded;
    };
    for (const Case& c : {Case{HANDLERS_SCRIPT, true}, Case{std::string("file://") + HANDLERS_SCRIPT, true},
                          Case{(dir / "missing.sh").string(), false}, Case{dir.path().string(), false}, Case{"", false}}) {
        SCOPED_TRACE(c.url);
        Caller caller(c.url);
        EXPECT_EQ(caller.script.hasScript(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(caller.script.theScript()->path, HANDLERS_SCRIPT);
        }
    }
}

TEST(CallScript, HandlersGetTheirParametersAsArgumentsAndReturnTheirOutput) {
    TempFolder dir;
    Caller caller;
    // The name is lower-cased; each parameter is one argument, never read by a shell.
    auto greeting = caller.script.callHandler("Greet", {std::string("world")});
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->listOfStringsToArray(), std::vector<std::string>{"Hello, world"});

    const std::string planted = "$(touch " + (dir / "planted").string() + ")";
    auto each = caller.script.callHandler(
        "each", {int64_t{7}, int64_t{4294967297}, std::string("a b; echo no"), planted, ScriptResult{{"x", "y"}}});
    ASSERT_TRUE(each);
    EXPECT_EQ(each->items, (std::vector<std::string>{"7", "1", "a b; echo no", planted, "x", "y"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "planted"));

    // The list form with nil: the handler runs with no parameters.
    auto none = caller.script.callScript("each", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());
    EXPECT_TRUE(caller.alerts.empty());
}

TEST(CallScript, FailuresEndInTheErrorAlert) {
    struct Case {
        const char* name;
        std::string url;
        std::string handler;
        std::vector<TCallScript::Parameter> parameters;
        std::string alert;
    };
    const Case cases[] = {
        {"a handler that fails", HANDLERS_SCRIPT, "Refuse", {std::string("no"), int64_t{2}},
         "AttachAScript Error: Error 3 occured the refuse(no, 2) call: refused: no"},
        {"a handler the script lacks", HANDLERS_SCRIPT, "missing", {},
         "AttachAScript Error: Error 127 occured the missing() call: no handler missing"},
        {"no script", "/nowhere/script.sh", "Greet", {std::string("x")},
         "AttachAScript Error: Error " + std::to_string(ENOENT) + " occured the greet(x) call: No script is loaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Caller caller(c.url);
        EXPECT_FALSE(caller.script.callHandler(c.handler, c.parameters));
        EXPECT_EQ(caller.alerts, std::vector<std::string>{c.alert});
    }
}

TEST(CallScript, AHandlerThatDoesNotEndIsStoppedAtItsTimeout) {
    Caller caller(HANDLERS_SCRIPT, 200ms);
    EXPECT_FALSE(caller.script.callScript("stall", std::nullopt));
    ASSERT_EQ(caller.alerts.size(), 1u);
    EXPECT_NE(caller.alerts[0].find("stall() call: The handler did not end in time."), std::string::npos);
}

TEST(CallScript, ADateFailsAtItsPositionWithoutRunningTheScript) {
    Caller caller;
    EXPECT_FALSE(caller.script.callHandler("refuse", {int64_t{3}, std::string("x"), std::chrono::system_clock::now()}));
    EXPECT_TRUE(caller.alerts.empty());  // refused before the script is asked
}

TEST(CallScript, TheScriptCanBeReplaced) {
    Caller caller("/nowhere/script.sh");
    ASSERT_FALSE(caller.script.hasScript());
    caller.script.setTheScript(CompiledScript{HANDLERS_SCRIPT});
    EXPECT_TRUE(caller.script.callHandler("greet", {std::string("again")}));
    caller.script.setTheScript(std::nullopt);
    EXPECT_FALSE(caller.script.callHandler("greet", {std::string("again")}));
    EXPECT_EQ(caller.alerts.size(), 1u);
}

TEST(CallScript, ListOfStringsInOrderAndSortedWithoutRegardToCase) {
    const ScriptResult list{{"beta", "Alpha", "gamma", "alpha", "Beta2"}};
    EXPECT_EQ(list.listOfStringsToArray(), (std::vector<std::string>{"beta", "Alpha", "gamma", "alpha", "Beta2"}));
    EXPECT_EQ(list.listOfStringsToSortedArray(), (std::vector<std::string>{"Alpha", "alpha", "beta", "Beta2", "gamma"}));
    EXPECT_TRUE(ScriptResult{}.listOfStringsToSortedArray().empty());
}
