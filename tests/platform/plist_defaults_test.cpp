/*
 * Tests property lists as XML and the settings store built on them. The first tests turn values
 * into XML and back, and feed the parser input that must come back as an error value. The
 * UserDefaults tests then write settings into a temporary folder and open them again with a new
 * object, which shows what really reached the disk. Lookups prefer a stored value over a
 * registered default, and synchronize() writes the stored ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/plist.hpp"
#include "platform/core/user_defaults.hpp"
#include "support/scoped_env.hpp"
#include "test_dir.hpp"

namespace plist = plat::plist;
using plist::Value;

TEST(Plist, EveryKindRoundTrips) {
    // The second number, 2 to the power of 40, does not fit in 32 bits, so a narrower integer
    // anywhere on the way would show.
    plist::Dict inner{{"n", Value(int64_t{-42})}, {"big", Value(int64_t{1} << 40)}};
    // Picked for values that are easily lost: markup characters and a non-ASCII letter, a real
    // with no exact binary form, booleans that must not turn into integers, and an empty array.
    // Data of 5 bytes and of 1 byte end in different base64 padding.
    plist::Dict root{
        {"string", Value("a & <b> \"c\" é")},
        {"empty", Value("")},
        {"int", Value(7)},
        {"real", Value(0.1)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"data", Value(plist::Data{0, 1, 2, 0xfe, 0xff})},
        {"data1", Value(plist::Data{0x41})},
        {"date", Value(plist::Date{std::chrono::system_clock::from_time_t(1'700'000'000)})},
        {"array", Value(plist::Array{Value(1), Value("two"), Value(plist::Array{})})},
        {"dict", Value(inner)},
    };
    const std::string xml = plist::toXml(Value(root));
    auto back = plist::parseXml(xml);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, Value(root)) << xml;
}

TEST(Plist, ReadsTheUsualInfoPlistShape) {
    // The XML declaration has to be the very first thing in the text, so the raw string starts
    // with it directly.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//x//DTD PLIST 1.0//EN" "PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>idVendor</key><integer>1234</integer>
  <key>Enabled</key><true/>
  <key>When</key><date>2026-12-16T11:30:54Z</date>
  <key>Blob</key><data>
    AAEC
  </data>
</dict></plist>)";
    auto v = plist::parseXml(xml);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->find("idVendor")->asInt(), 1234);
    EXPECT_EQ(v->find("Enabled")->asBool(), true);
    // The line breaks and indentation around the base64 text are layout and must be skipped.
    EXPECT_EQ(*v->find("Blob")->get<plist::Data>(), (plist::Data{0, 1, 2}));
    // Writing the date again must give the same text, so it is read and written as UTC whatever
    // the local zone.
    EXPECT_EQ(plist::toXml(*v).find("2026-12-16T11:30:54Z") != std::string::npos, true);
}

TEST(Plist, BadInputIsAnErrorValue) {
    // Besides broken markup this covers well-formed XML with the wrong content: no value or two
    // values under plist, a key without a value, and numbers with trailing characters. The integer
    // of twenty nines is larger than a signed 64-bit number can hold.
    const std::vector<std::string> bad = {
        "",
        "not xml",
        "<plist>",
        "<nolist><dict/></nolist>",
        "<plist version=\"1.0\"></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer></integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><real>1.5e</real></plist>",
        "<plist><data>@@@@</data></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><date>4946-09-09T01:46:40Z</date></plist>",  // past what the clock can count
        "<plist><date>1200-01-01T00:00:00Z</date></plist>",
        "<plist><unknown/></plist>",
        std::string("<plist>") + std::string(5000, 'x'),
        [] {
            // The tags are balanced, so nesting depth is the only ground for refusal. A recursive
            // parser without a depth limit could run out of stack on such input.
            std::string deep = "<plist>";
            for (int i = 0; i < 500; ++i) deep += "<array>";
            for (int i = 0; i < 500; ++i) deep += "</array>";
            return deep + "</plist>";
        }(),
    };
    for (const auto& xml : bad) {
        auto v = plist::parseXml(xml);
        // The text is cut to 80 characters because some inputs run to thousands.
        EXPECT_FALSE(v) << xml.substr(0, 80);
    }
}

TEST(UserDefaults, StoredValuesWinOverRegisteredAndPersist) {
    TestDir dir;
    {
        plat::UserDefaults d("com.example.test", dir.path());
        // Registered values only stand in for missing ones and are not written by synchronize().
        d.registerDefaults({{"Switch", Value(true)}, {"Position", Value(2)}});
        EXPECT_TRUE(d.boolean("Switch"));
        EXPECT_EQ(d.integer("Position"), 2);
        d.set("Position", Value(3));
        d.set("Hotkey", Value("ctrl+alt"));
        ASSERT_TRUE(d.synchronize());
    }
    plat::UserDefaults again("com.example.test", dir.path());
    again.registerDefaults({{"Position", Value(2)}});
    EXPECT_EQ(again.integer("Position"), 3);
    EXPECT_EQ(again.string("Hotkey"), "ctrl+alt");
    // Only Position is registered this time; finding nothing for Switch shows that its earlier
    // default never reached the file.
    EXPECT_FALSE(again.object("Switch"));
    again.remove("Position");
    // With the stored 3 removed, the registered 2 shows through again.
    EXPECT_EQ(again.integer("Position"), 2);
    // Only the final file remains: the write went through a renamed temporary.
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(UserDefaults, CorruptFileIsSetAsideAndRegisteredDefaultsApply) {
    // Three ways to be unusable: not XML at all, valid XML whose top value is not a dictionary,
    // and a file cut off in the middle.
    for (const char* content : {"garbage", "<plist><array/></plist>", "<plist><dict><key>a</key>"}) {
        TestDir dir;
        const auto file = dir.path() / "dom.plist";
        std::ofstream(file) << content;
        plat::UserDefaults d("dom", dir.path());
        d.registerDefaults({{"Resident", Value(true)}});
        EXPECT_TRUE(d.boolean("Resident")) << content;
        ASSERT_TRUE(d.setAside()) << content;
        // setAside() gives the new path of the bad file, so its contents are kept and the original
        // name is free for the next synchronize().
        EXPECT_TRUE(std::filesystem::exists(*d.setAside()));
        EXPECT_FALSE(std::filesystem::exists(file));
        d.set("Resident", Value(false));
        EXPECT_TRUE(d.synchronize());
    }
}

TEST(UserDefaults, LivesInTheProjectFolderUnderXdgConfigHome) {
    TestDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    plat::UserDefaults d("dom");
    EXPECT_EQ(d.path(), dir.path() / "linkdesk" / "dom.plist");
    d.set("k", Value(int64_t{1}));
    // The linkdesk folder does not exist yet, so saving has to create it.
    EXPECT_TRUE(d.synchronize());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "linkdesk" / "dom.plist"));
}

TEST(UserDefaults, AnOlderVersionsFileIsMovedIntoTheFolderOnce) {
    TestDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto legacy = dir.path() / "dom.plist";
    {
        // Passing a folder puts the file directly into it, without the linkdesk subfolder, which
        // is the old location.
        plat::UserDefaults old("dom", dir.path());  // where an older version wrote it
        old.set("Resident", Value(true));
        ASSERT_TRUE(old.synchronize());
    }
    {
        plat::UserDefaults d("dom");
        EXPECT_TRUE(d.boolean("Resident"));
        EXPECT_FALSE(std::filesystem::exists(legacy));
        // Stored as false, the opposite of the old file, so the last check can tell which file was
        // read.
        d.set("Resident", Value(false));
        ASSERT_TRUE(d.synchronize());
    }
    // A stray old file appearing later never overrides the settings in the folder.
    {
        plat::UserDefaults stray("dom", dir.path());
        stray.set("Resident", Value(true));
        ASSERT_TRUE(stray.synchronize());
    }
    plat::UserDefaults again("dom");
    // The fallback is true and so is the stray file's value, so false can only come from the file
    // in the linkdesk folder.
    EXPECT_FALSE(again.boolean("Resident", true));
}
