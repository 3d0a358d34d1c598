#include "app/call_script.hpp"
#include "desktop/localization.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

using namespace macsorvel;

TEST(Localization, FormatterTable) {
    using A = std::vector<FormatArg>;
    struct Case {
        const char* format;
        A args;
        const char* out;
    };
    const Case cases[] = {
        {"Welcome to use %@", A{std::string("Link")}, "Welcome to use Link"},
        {"%2$@ then %1$@", A{std::string("a"), std::string("b")}, "b then a"},
        {"%d items", A{int64_t{3}}, "3 items"},
        {"%.*f MB", A{int64_t{1}, 2.25}, "2.2 MB"},
        {"100%% sure", A{}, "100% sure"},
        {"%@ and %@", A{std::string("one")}, "one and %@"},     // missing argument stays literal
        {"%s %x %n", A{std::string("x")}, "%s %x %n"},          // unknown placeholders stay literal
        {"%3$@", A{std::string("a")}, "%3$@"},
        {"%d", A{std::string("text")}, "%d"},                   // wrong type stays literal
        {"trailing %", A{}, "trailing %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatText(c.format, c.args), c.out);
    }
}

TEST(Localization, TranslationWithOtherPlaceholdersFallsBackToTheKey) {
    StringsTable table({{"Fail to copy file \"%@\"!", "Datei \"%@\" nicht kopiert!"},
                        {"Welcome to use %@", "Willkommen %@ %@"},
                        {"Deleting %@", "Lösche %d"},
                        {"OK", "Gut"}});
    EXPECT_EQ(table.format("Fail to copy file \"%@\"!", {std::string("a.txt")}), "Datei \"a.txt\" nicht kopiert!");
    EXPECT_EQ(table.format("Welcome to use %@", {std::string("Link")}), "Welcome to use Link");
    EXPECT_EQ(table.format("Deleting %@", {std::string("x")}), "Deleting x");
    EXPECT_EQ(table.lookup("OK"), "Gut");
    EXPECT_EQ(table.lookup("Cancel"), "Cancel");
}

TEST(Localization, StringsFileAndLocaleChoice) {
    auto t = StringsTable::parse("/* c */ \"A\" = \"a\\\"b\\n\";\n// line\n\"B\"=\"b\"; \"C\" = broken");
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.lookup("A"), "a\"b\n");
    EXPECT_EQ(t.lookup("B"), "b");

    using V = std::vector<std::string>;
    EXPECT_EQ(StringsTable::localeCandidates(nullptr, "de_DE.UTF-8", "fr_FR.UTF-8"), (V{"de_DE", "de"}));
    EXPECT_EQ(StringsTable::localeCandidates("ja_JP", "de_DE", nullptr), (V{"ja_JP", "ja"}));
    EXPECT_EQ(StringsTable::localeCandidates(nullptr, nullptr, "C.UTF-8"), V{});
    EXPECT_EQ(StringsTable::localeCandidates(nullptr, nullptr, "../../etc"), V{});

    TempFolder dir;
    std::filesystem::create_directories(dir / "de.lproj");
    std::ofstream(dir / "de.lproj/Localizable.strings") << "\"OK\" = \"Gut\";\n";
    ::setenv("LC_ALL", "de_AT.UTF-8", 1);
    EXPECT_EQ(StringsTable::forLocale(dir.path()).lookup("OK"), "Gut");
    ::unsetenv("LC_ALL");
}

TEST(CallScript, AlwaysTheAlertPathAndADateFailsAtItsPosition) {
    std::vector<std::string> alerts;
    TCallScript script("/nowhere/script.scpt", [&](const std::string& title, const std::string& message) {
        alerts.push_back(title + ": " + message);
    });
    EXPECT_FALSE(script.hasScript());
    EXPECT_FALSE(script.callHandler("Show", {int64_t{3}, std::string("x"), std::chrono::system_clock::now()}));
    EXPECT_TRUE(alerts.empty());  // refused before the script is asked
    EXPECT_FALSE(script.callHandler("ShowMe", {int64_t{3}, std::string("x")}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "AttachAScript Error: Error -1753 occured the showme(3, x) call: No script host is available.");
}
