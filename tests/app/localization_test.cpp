#include "desktop/localization.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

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
    // A language without a table, or the C locale, reads the English one.
    std::filesystem::create_directories(dir / "en.lproj");
    std::ofstream(dir / "en.lproj/Localizable.strings") << "\"OK\" = \"Okay\";\n";
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(StringsTable::forLocale(dir.path()).lookup("OK"), "Okay");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(StringsTable::forLocale(dir.path()).lookup("OK"), "Okay");
    ::unsetenv("LC_ALL");
}

namespace {
StringsTable shippedEnglish(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return StringsTable::parse(text.str());
}

// Every "%..." of a text that names an argument: the formatter's and the display patterns'.
std::multiset<std::string> argumentsOf(const std::string& text) {
    std::multiset<std::string> out;
    for (const auto& p : placeholdersOf(text)) out.insert(p);
    static const std::regex pattern(R"(%\{value[0-9]\}@)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}
}  // namespace

// The English table the program ships: beside the program in its bundle, holding every text
// of the application, with readable sentences for the keys that are not text themselves.
TEST(Localization, TheShippedEnglishTable) {
    ASSERT_TRUE(std::filesystem::exists(MACSORVEL_BUNDLE_RESOURCES "/en.lproj/Localizable.strings"));
    ::setenv("LC_ALL", "C", 1);
    const StringsTable bundled = StringsTable::forLocale(MACSORVEL_BUNDLE_RESOURCES);
    ::unsetenv("LC_ALL");
    const StringsTable english = shippedEnglish(ENGLISH_STRINGS_FILE);
    EXPECT_EQ(bundled.entries(), english.entries());
    EXPECT_GT(english.size(), 80u);

    for (const char* key :
         {"OK", "Warning", "Delete", "Cancel", "Device error! Please replug the device.",
          "Please remove the cable from the other computer", "Fail to open Ferrybox", "Fail to create folder \"%@\"!",
          "The item will be deleted immediately.\nAre you sure you want to continue?", "Query remote directory failed",
          "The device is not ready!", "Currently copying file. Please wait for copying to finish and then try again.",
          "The file is now used by other application.", "Fail to copy file \"%@\"!",
          "Fail to drop file into here! Please check if the target folder is out of space or no write permission.",
          "There is not enough space on the disk.",
          "If you are using Japanese keyboard in the control side, please setup keyboard type before using!",
          "An item named \"%@\" already exists in this location. Do you want to replace it with the one you're moving?",
          "Copy", "Prepare to copy", "Deleting %@", "Hide View Options", "Show View Options", "Hide Dock", "Show Dock",
          "Show Path Bar", "Hide Path Bar", "Show Status Bar", "Hide Status Bar", "Enable Keyboard and Mouse Control",
          "Disable Keyboard and Mouse Control temporarily", "Enable clipboard share", "Disable Clipboard Share temporarily",
          "Enable Clipboard Share temporarily", "Disable clipboard share", "untitled folder", "Remote Computer", "DEVICES",
          "PLACES", "Back", "Back/Forward", "Dock", "Dock Mode", "New Folder", "The other computer \"%@\"",
          "Connection info short", "Connection info full", "Welcome to use", "Replace", "Don't Replace", "Stop",
          "Apply to all", "%{value1}@ of %{value2}@ selected, %{value3}@ available",
          "Total %{value1}@ items, %{value2}@ available", "Block Remote Ferrybox"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(english.entries().count(key), 1u);
    }

    // Every translation of a key with arguments keeps them; a plain key's translation asks
    // only for arguments its callers pass.
    for (const auto& [key, value] : english.entries()) {
        SCOPED_TRACE(key);
        if (!argumentsOf(key).empty()) {
            EXPECT_EQ(argumentsOf(value), argumentsOf(key));
            EXPECT_EQ(english.format(key, {std::string("X"), std::string("Y"), std::string("Z")}),
                      formatText(value, {std::string("X"), std::string("Y"), std::string("Z")}));
        }
    }
    // The keys that are not text read as sentences, with the product or window name.
    EXPECT_NE(english.lookup("Connection info full"), "Connection info full");
    EXPECT_NE(english.lookup("Connection info short"), "Connection info short");
    EXPECT_EQ(english.format("Welcome to use", {std::string("Link Desk")}), "Welcome to Link Desk");
    const std::string blocked = english.format("Fail to open Ferrybox", {std::string("Ferrybox"), std::string("Ferrybox"),
                                                                       std::string("Ferrybox")});
    EXPECT_NE(blocked.find("Ferrybox"), std::string::npos);
    EXPECT_EQ(blocked.find('%'), std::string::npos);
    EXPECT_EQ(english.format("Block Remote Ferrybox", {std::string("Ferrybox")}), "Block the other computer's Ferrybox");
    // Every overwrite question comes from a copy (an upload or a download): nothing is moved.
    EXPECT_EQ(english.format("An item named \"%@\" already exists in this location. Do you want to replace it with "
                             "the one you're moving?",
                             {std::string("a.txt")}),
              "An item named \"a.txt\" already exists in this location. Do you want to replace it with the one "
              "you're copying?");
    const std::string howTo = english.format(
        "How do I turn on %@ accessibility on my Mac", {std::string("Link Desk")});
    EXPECT_EQ(howTo.find("Mac"), std::string::npos);
}
