// Golden fixtures, round trips and the factory of the command codecs.

#include <gtest/gtest.h>

#include <map>

#include <functional>
#include <limits>
#include <random>

#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"
#include "sample_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

using test::hex;
using test::kLinux;
using test::kMac;
using test::kWindows;
using test::operator+;

// Throws instead of returning null, so a wrong class ends the test with both names in the message.
// The reference points into the command and is valid as long as the CommandPtr holds it.
template <class T>
T& as(const CommandPtr& c) {
    T* typed = dynamic_cast<T*>(c.get());
    if (!typed) throw std::runtime_error(std::string("not a ") + typeid(T).name() + ": " + c->className());
    return *typed;
}

// On failure it records the error and returns no bytes, so the caller's comparison fails too.
// EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a value.
std::vector<uint8_t> encoded(const Command& c, uint8_t peerOS = kMac) {
    auto bytes = c.encodeData(peerOS);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
    return bytes.ok() ? *bytes : std::vector<uint8_t>{};
}

// Counted in units of 100 ns from 1601: the 400 years up to 2001 have 146097 days, and 146097
// times 864000000000 is 126227808000000000, the value below.
constexpr uint64_t kFileTime2001 = 0x01C07385C89DC000ull;  // 2001-01-01 00:00 UTC

// One golden fixture: the bytes, the peer they come from, what they decode to, and (where
// this side sends the command) how to build the same bytes.
struct Fixture {
    const char* name;
    std::vector<uint8_t> bytes;
    // Passed to the decoder and the encoder alike. It decides how the bytes are read: the same
    // failure answer gives error code 7 from a Mac and 0x07000000 from Windows.
    uint8_t peerOS;
    // Gets the decoded command. It returns void, so it may use ASSERT, but such a failure leaves
    // the lambda and not the test around it.
    std::function<void(const CommandPtr&)> check;
    std::function<CommandPtr()> build;  // null: received only
    // A length in bytes. Below it a prefix must be refused. A value beyond the fixture's size
    // means that no proper prefix may decode and that the decoder must report the full length.
    size_t shortestPrefixThatDecodes;   // prefixes from here on may decode to a short form
};

// Builds the list anew on each call, so a test can change its copy without affecting another.
std::vector<Fixture> fixtures() {
    // A count before x repeats the byte, so 16x00 is sixteen zeros. The bytes add up to 3 + 16 + 1
    // + 4 = 24, then nine letters OSVERSION up to 33, then the version byte 10. That byte ends at
    // 34, which is the fixture's shortest prefix; ten more zeros follow.
    const auto g3 = hex("A1 01 00 16x00 03 00 00 00 00 4F 53 56 45 52 53 49 4F 4E 10 10x00");
    // The error code 00 00 00 07 fills bytes 7 to 10 and thirteen zeros bring the length to 24.
    // From there on come the six letters ErrStr, the text length 4, and "x" as 00 78 with a
    // closing 00 00. A cut at 24 or later may decode without the text.
    const auto g4 = hex("A1 07 01 00 00 00 00 00 00 00 07 13x00 45 72 72 53 74 72 00 00 00 04 00 78 00 00");
    // One entry: 0x43 is the letter C and 0x12 is the type 18.
    const auto g6 = hex("A4 01 00 43 12");
    const auto emptyDomains = hex("AD 00 00 00 00 00");
    // Larger than any fixture, so prefixes are refused throughout and packageLength() is compared
    // with the full size.
    const size_t none = std::numeric_limits<size_t>::max();
    return {
        {"login abc", hex("01 10 00 00 03 61 62 63"), kMac,
         [](const CommandPtr& c) {
             EXPECT_EQ(as<LoginCommand>(c).osVersion(), 0x10);
             EXPECT_EQ(as<LoginCommand>(c).loginName(), "abc");
         },
         [] {
             auto c = std::make_unique<LoginCommand>();
             c->setOSVersion(0x10);
             c->setLoginName("abc");
             return CommandPtr(std::move(c));
         },
         none},
        {"login counts bytes, not characters", hex("01 10 00 00 02 C3 A9"), kMac,
         [](const CommandPtr& c) { EXPECT_EQ(as<LoginCommand>(c).loginName(), "\xC3\xA9"); },
         [] {
             auto c = std::make_unique<LoginCommand>();
             c->setOSVersion(0x10);
             // One character in two bytes: the count in the fixture is 02, not 01.
             c->setLoginName("\xC3\xA9");
             return CommandPtr(std::move(c));
         },
         none},
        {"GetDirectoryInfo from a Mac, sent NFC", hex("04 00 06 00 2F 00 E9 00 00"), kMac,
         [](const CommandPtr& c) { EXPECT_EQ(as<GetDirectoryInfo>(c).directoryPath(), "/\xC3\xA9"); },
         [] {
             auto c = std::make_unique<GetDirectoryInfo>();
             // The bytes hold the single unit 00 E9, so the decomposed pair must have been
             // composed by the time the path is encoded. The length 00 06 counts bytes: three
             // 16-bit units, the closing zero among them.
             c->setDirectoryPath("/e\xCC\x81");  // decomposed e + U+0301
             return CommandPtr(std::move(c));
         },
         none},
        {"GetDirectoryInfo from a Windows peer", hex("04 06 00 2F 00 E9 00 00 00"), kWindows,
         [](const CommandPtr& c) { EXPECT_EQ(as<GetDirectoryInfo>(c).directoryPath(), "/\xC3\xA9"); }, nullptr, none},
        {"login answer with the OS version", g3, kMac,
         [](const CommandPtr& c) {
             auto& r = as<ResponseResult>(c);
             EXPECT_EQ(r.requestCommand(), 0x01);
             EXPECT_EQ(r.requestResult(), 0);
             EXPECT_EQ(r.extraInfoFlag(), 3);
             EXPECT_EQ(r.extraInfoOsVersion(), 0x10);
         },
         [] {
             auto c = std::make_unique<ResponseResult>();
             c->setRequestCommand(0x01);
             // This one call has to produce the flag 3, the OSVERSION letters and the version byte
             // of the fixture.
             c->setExtraInfoWithOSVersion(0x10);
             return CommandPtr(std::move(c));
         },
         34},
        {"failure answer to MakeNewDirectory from a Mac", g4, kMac,
         [](const CommandPtr& c) {
             auto& r = as<ResponseResult>(c);
             EXPECT_EQ(r.requestCommand(), 0x07);
             EXPECT_EQ(r.requestResult(), 1);
             EXPECT_EQ(r.errorCode(), 7u);
             EXPECT_EQ(r.tag(), tagFromText("ErrStr"));
             EXPECT_EQ(r.errorString(), "x");
         },
         [] {
             MakeNewDirectory request;
             // Neither the request ID 07 nor the result 1 is set by hand here: they have to come
             // from the constructor that takes the request and from the setters below.
             auto c = std::make_unique<ResponseResult>(request);
             c->setErrorCode(7);
             c->setTag(tagFromText("ErrStr"));
             c->setErrorString("x");
             return CommandPtr(std::move(c));
         },
         24},
        {"the same answer read as from Windows ends before the tag", g4, kWindows,
         [](const CommandPtr& c) {
             // The same four bytes 00 00 00 07 read low byte first.
             EXPECT_EQ(as<ResponseResult>(c).errorCode(), 0x07000000u);
             EXPECT_EQ(as<ResponseResult>(c).errorString(), "");
             // 24 is the length up to the tag, so the text behind it is left unconsumed and
             // errorString() is empty.
             EXPECT_EQ(c->packageLength(), 24u);
         },
         nullptr, 24},
        {"DriveInfo with a drive letter", g6, kWindows,
         [](const CommandPtr& c) {
             const auto volumes = as<DriveInfo>(c).volumesInfo();
             ASSERT_EQ(volumes.size(), 1u);
             // The entry carries a letter and no strings, so both the path and the display name
             // are made from the letter.
             EXPECT_EQ(volumes[0].volumePath(), "C:");
             EXPECT_EQ(volumes[0].displayName(), "C:");
             EXPECT_EQ(volumes[0].type(), 18);
         },
         [] {
             auto c = std::make_unique<DriveInfo>();
             c->addEntry({'C', 0x12, "", ""});
             return CommandPtr(std::move(c));
         },
         none},
        {"DriveInfo of this side's volumes", hex("A4 01 00 00 11 00 06 00 56 00 31 00 00 00 04 00 2F 00 00"), kMac,
         [](const CommandPtr& c) {
             // With drive letter 0 the entry is followed by two strings, the name and then the
             // path. Their lengths 6 and 4 count bytes with the closing zero: three units for
             // "V1", two for "/".
             EXPECT_EQ(as<DriveInfo>(c).drives(), (std::vector<DriveEntry>{{0, 0x11, "V1", "/"}}));
         },
         [] {
             auto c = std::make_unique<DriveInfo>();
             // The path comes first in this call, while on the wire the name precedes it; swapping
             // the arguments would swap the two strings.
             c->addVolume("/", "V1", 0x11);
             return CommandPtr(std::move(c));
         },
         none},
        {"DomainFolders with the desktop", hex("AD 0E 00 00 00 01 0F F0 00 00 00 00 00 06 00 2F 00 64 00 00"), kMac,
         [](const CommandPtr& c) {
             EXPECT_EQ(as<DomainFolders>(c).desktop(), "/d");
             // A folder or file that was not sent reads as no value, which is distinct from an
             // empty path.
             EXPECT_FALSE(as<DomainFolders>(c).miscInfoFile().has_value());
         },
         [] {
             auto c = std::make_unique<DomainFolders>();
             c->setDesktop("/d");
             return CommandPtr(std::move(c));
         },
         none},
        {"ChangeFileAttribute", hex("37 20 00 00 00 01 C0 73 85 C8 9D C0 00 01 C0 73 85 C8 9D C0 00 01 C0 73 85 C8 9D C0 00 00 00 00 06 00 2F 00 61 00 00"), kMac,
         [](const CommandPtr& c) {
             auto& a = as<ChangeFileAttribute>(c);
             // The bytes for the attribute are 20 00 00 00, low byte first even from a Mac,
             // whereas the times in the same command run high byte first, 01 C0 73 85 C8 9D C0 00.
             EXPECT_EQ(a.attribute(), 0x20u);
             EXPECT_EQ(a.createTime(), kFileTime2001);
             EXPECT_EQ(a.lastWriteTime(), kFileTime2001);
             EXPECT_EQ(a.filePath(), "/a");
         },
         [] {
             auto c = std::make_unique<ChangeFileAttribute>();
             c->setAttribute(0x20);
             c->setCreateTime(kFileTime2001);
             c->setLastAccessTime(kFileTime2001);
             c->setLastWriteTime(kFileTime2001);
             c->setFilePath("/a");
             return CommandPtr(std::move(c));
         },
         none},
        {"a file-data chunk", hex("0C 00 00 00 05 00 00 00 02 00 00 00 01 00 00 00 03 AA BB CC"), kMac,
         [](const CommandPtr& c) {
             auto& d = as<UploadFileData>(c);
             EXPECT_EQ(d.sessionFileID(), 5u);
             EXPECT_EQ(d.totalCount(), 2u);
             EXPECT_EQ(d.currentCountIndex(), 1u);
             EXPECT_EQ(std::vector<uint8_t>(d.fileData().begin(), d.fileData().end()), hex("AA BB CC"));
             // One ID byte, four numbers of four bytes (file 5, total 2, index 1, data length 3)
             // and three data bytes: 1 + 16 + 3 = 20.
             EXPECT_EQ(d.estimatedPackageLength(), 20u);
         },
         [] {
             auto c = std::make_unique<UploadFileData>();
             c->setSessionFileID(5);
             c->setTotalCount(2);
             c->setCurrentCountIndex(1);
             c->setFileData(hex("AA BB CC"));
             return CommandPtr(std::move(c));
         },
         none},
        {"an XML packet", hex("39 00 00 00 04 3C 61 2F 3E"), kMac,
         [](const CommandPtr& c) { EXPECT_EQ(as<XmlPacketCommand>(c).xmlPacket(), "<a/>"); },
         [] {
             auto c = std::make_unique<XmlPacketCommand>();
             // Four bytes of text, matching the 00 00 00 04 ahead of them in the fixture.
             c->setXmlPacket("<a/>");
             return CommandPtr(std::move(c));
         },
         none},
        {"a package of DriveInfo and DomainFolders", hex("3A 02 00 00 00 11x00") + g6 + emptyDomains, kWindows,
         [](const CommandPtr& c) {
             // The package header takes 16 bytes: 3A, then 02 00 00 00, then eleven zeros. The two
             // commands follow it, 5 and 6 bytes long. A cut behind the header may still decode,
             // hence the 16 as shortest prefix.
             const auto& inner = as<MultipleFilePackage>(c).fileDataCommands();
             ASSERT_EQ(inner.size(), 2u);
             EXPECT_EQ(inner[0]->commandID(), cmd::kDriveInfo);
             EXPECT_EQ(inner[1]->commandID(), cmd::kDomainFolders);
         },
         nullptr, 16},
        {"UploadMultiFileError with its text", hex("A9 00 00 00 01 00 00 00 70 00 00 00 02 45 72 72 53 74 72 00 00 00 04 00 7A 00 00"), kMac,
         [](const CommandPtr& c) {
             auto& e = as<UploadMultiFileError>(c);
             // 0x70 is 112. The ID byte and the three numbers take 1 + 12 = 13 bytes, and a
             // message cut there or later may decode without its text.
             EXPECT_EQ(e.errorCode(), 112u);
             EXPECT_EQ(e.errorFileID(), 2u);
             EXPECT_EQ(e.errorMessage(), "z");
         },
         [] {
             auto c = std::make_unique<UploadMultiFileError>();
             c->setSessionID(1);
             c->setErrorCode(112);
             c->setErrorFileID(2);
             c->setErrorString("z");
             return CommandPtr(std::move(c));
         },
         13},
    };
}

TEST(CommandCodec, GoldenFixturesDecode) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        auto decoded = decodeCommand(std::span<const uint8_t>(f.bytes), f.peerOS);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ((*decoded)->commandID(), f.bytes[0]);
        f.check(*decoded);
        // Fixtures with a permitted short form are left out, because their decoded length may be
        // smaller than the bytes given: the failure answer read as from Windows stops at 24 of 38.
        if (f.shortestPrefixThatDecodes > f.bytes.size()) {
            EXPECT_EQ((*decoded)->packageLength(), f.bytes.size());
        }
    }
}

TEST(CommandCodec, GoldenFixturesEncodeByteExact) {
    for (const Fixture& f : fixtures()) {
        // Fixtures without a builder are skipped: this side receives those bytes and does not send
        // them.
        if (!f.build) continue;
        SCOPED_TRACE(f.name);
        EXPECT_EQ(encoded(*f.build(), f.peerOS), f.bytes);
    }
}

// Every proper prefix is refused, or decodes to a short form the layout allows, reading
// nothing past its end (each prefix is its own allocation, so the sanitizer build sees it).
TEST(CommandCodec, EveryPrefixIsRefusedOrShort) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        // Starts at 0, so the empty prefix is covered too, and stops one short of the full size,
        // which GoldenFixturesDecode checks.
        for (size_t length = 0; length < f.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> prefix(f.bytes.begin(), f.bytes.begin() + static_cast<long>(length));
            auto decoded = decodeCommand(std::span<const uint8_t>(prefix), f.peerOS);
            if (!decoded.ok()) continue;
            // Reached when a prefix did decode. For fixtures marked with none the bound is the
            // largest size_t, so this fails for whatever length got through.
            EXPECT_GE(length, f.shortestPrefixThatDecodes);
            EXPECT_LE((*decoded)->packageLength(), length);
        }
    }
}

TEST(CommandCodec, EveryFixtureDecodesFromEveryPeerFamilyWithinItsBytes) {
    for (const Fixture& f : fixtures()) {
        // Most pairings read the bytes with a peer they were not made for, so refusal and odd
        // values are both fine. What must hold is that no more is consumed than was given. The 0
        // adds a peer value outside the three named families.
        for (uint8_t peer : {uint8_t{0}, kWindows, kMac, kLinux}) {
            auto decoded = decodeCommand(std::span<const uint8_t>(f.bytes), peer);
            if (decoded.ok()) {
                EXPECT_LE((*decoded)->packageLength(), f.bytes.size()) << f.name;
            }
        }
    }
}

// Every command this side sends or receives, filled in, encoded for a Mac peer (which is
// what two copies of this system are to each other) and decoded back: the same bytes come
// out again and the whole command is consumed.
TEST(CommandCodec, RoundTripBetweenTwoCopiesOfThisSystem) {
    for (const CommandPtr& original : test::sampleCommands()) {
        SCOPED_TRACE(original->description());
        const auto bytes = encoded(*original, kMac);
        auto decoded = decodeCommand(std::span<const uint8_t>(bytes), kMac);
        ASSERT_TRUE(decoded.ok());
        EXPECT_STREQ((*decoded)->className(), original->className());
        EXPECT_EQ((*decoded)->packageLength(), bytes.size());
        // Encodes the decoded command again and compares bytes, which covers the fields without an
        // equality operator for each class. A field lost in decoding shows up here as a
        // difference.
        EXPECT_EQ(encoded(**decoded, kMac), bytes);
    }
}

TEST(CommandCodec, FactoryCoversAll256IDs) {
    struct Quirk {
        uint8_t id;
        const char* className;
        const char* logLine;  // nullptr: silent
    };
    // Picked IDs where class and log line do not follow one simple rule: a plain Command may come
    // with the "not found" line, as for 0x03, or without one, as for 0x38, 0xAB and 0xAC.
    const Quirk quirks[] = {
        {0x00, "Command", "Dummy Command"},
        {0x03, "Command", "Command class not found for ID : 0x03. "},
        {0x0A, "Command", "Command class not found for ID : 0x0a. "},
        {0x0E, "FileTransferFail", nullptr},
        {0x0F, "Command", "Command class not found for ID : 0x0f. "},  // sent, but never parsed
        {0x38, "Command", nullptr},
        {0x3A, "MultipleFilePackage", nullptr},
        {0xA0, "Command", "Command class not found for ID : 0xa0. "},
        {0xA4, "DriveInfo", nullptr},
        {0xAA, "Command", "Command class not found for ID : 0xaa. "},
        {0xAB, "Command", nullptr},
        {0xAC, "Command", nullptr},
        {0xFF, "Command", "Command class not found for ID : 0xff. "},
    };
    for (const Quirk& q : quirks) {
        SCOPED_TRACE(q.id);
        // A new capture per ID, created before makeCommand(), so the comparison below sees the
        // lines of this one call.
        test::LogCapture log;
        CommandPtr c = makeCommand(q.id);
        EXPECT_STREQ(c->className(), q.className);
        EXPECT_EQ(c->commandID(), q.id);
        if (q.logLine) {
            EXPECT_EQ(log.lines, std::vector<std::string>{q.logLine});
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    test::LogCapture quiet;
    for (int id = 0; id < 256; ++id) {
        CommandPtr c = makeCommand(static_cast<uint8_t>(id));
        ASSERT_EQ(c->commandID(), id);
        // A bare ID decodes to a plain command of one byte.
        if (!commandClassForCommandID(static_cast<uint8_t>(id)).make) {
            // The byte behind the ID must stay unread: a class without a parser consumes the ID
            // alone, so packageLength() is 1 of 2.
            const uint8_t bare[] = {static_cast<uint8_t>(id), 0xEE};
            auto d = decodeCommand(std::span<const uint8_t>(bare), kMac);
            ASSERT_TRUE(d.ok());
            EXPECT_EQ((*d)->packageLength(), 1u);
        }
    }
    EXPECT_EQ(makeCommand(0x0F)->description(), "Command(0x0f)");
}

// The whole ID table: the class the factory gives for every ID, and for the IDs whose class
// exists but is never built or parsed, that class with its ID (the factory still gives a
// plain command for them, and they carry no payload of their own).
TEST(CommandCodec, EveryIdWithItsClass) {
    // The IDs for which the factory has a class to build. The loop below checks both directions:
    // an ID listed here gives its class, an ID missing here gives a plain Command and a null make.
    // A new command therefore needs an entry.
    const std::map<uint8_t, const char*> parsed = {
        {0x01, "LoginCommand"}, {0x02, "LogoutCommand"}, {0x04, "GetDirectoryInfo"}, {0x06, "DeleteDirectory"},
        {0x07, "MakeNewDirectory"}, {0x08, "DeleteFile"}, {0x09, "RenameFile"}, {0x0C, "UploadFileData"},
        {0x0E, "FileTransferFail"}, {0x10, "DownloadMultipleFile"}, {0x11, "DownloadMultipleFileAbort"},
        {0x12, "UploadMultipleFile"}, {0x13, "UploadMultipleFileConfirm"}, {0x14, "UploadMultipleFileAbort"},
        {0x15, "UploadMultipleFileZeroLength"}, {0x37, "ChangeFileAttribute"}, {0x39, "XmlPacketCommand"},
        {0x3A, "MultipleFilePackage"}, {0xA1, "ResponseResult"}, {0xA2, "DirectoryInfo"},
        {0xA3, "DownloadFileData"}, {0xA4, "DriveInfo"}, {0xA5, "DownloadFileDataFailed"},
        {0xA6, "ResponseDownloadMultiFileZeroLength"}, {0xA7, "DownloadMultiFileFinished"},
        {0xA8, "UploadMultiFileConfirmation"}, {0xA9, "UploadMultiFileError"}, {0xAD, "DomainFolders"},
    };
    struct Defined {
        uint8_t id;
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        CommandPtr (*make)();
    };
    const Defined defined[] = {
        {0x0A, "UploadFile", [] { return CommandPtr(std::make_unique<UploadFile>()); }},
        {0x0B, "DownloadFile", [] { return CommandPtr(std::make_unique<DownloadFile>()); }},
        {0x0D, "UploadFileAbort", [] { return CommandPtr(std::make_unique<UploadFileAbort>()); }},
        {0x0F, "DownloadFileAbort", [] { return CommandPtr(std::make_unique<DownloadFileAbort>()); }},
        {0x34, "SyncDynamic", [] { return CommandPtr(std::make_unique<SyncDynamic>()); }},
        {0x35, "DownloadMultipleFileDynamic", [] { return CommandPtr(std::make_unique<DownloadMultipleFileDynamic>()); }},
        {0x36, "DownloadMultipleFileDynamicExt",
         [] { return CommandPtr(std::make_unique<DownloadMultipleFileDynamicExt>()); }},
        {0x38, "QueryErrorCodeString", [] { return CommandPtr(std::make_unique<QueryErrorCodeString>()); }},
        {0xAA, "UploadMultiFileConfirmationExt",
         [] { return CommandPtr(std::make_unique<UploadMultiFileConfirmationExt>()); }},
        {0xAB, "DownloadMultiFileException", [] { return CommandPtr(std::make_unique<DownloadMultiFileException>()); }},
        {0xAC, "ErrorCodeStringResult", [] { return CommandPtr(std::make_unique<ErrorCodeStringResult>()); }},
    };
    test::LogCapture quiet;
    for (int id = 0; id < 256; ++id) {
        SCOPED_TRACE(id);
        const auto it = parsed.find(static_cast<uint8_t>(id));
        EXPECT_STREQ(makeCommand(static_cast<uint8_t>(id))->className(), it == parsed.end() ? "Command" : it->second);
        // Checked apart from the class name, because decodeCommand's treatment of bare IDs, tested
        // above, depends on whether make is null.
        EXPECT_EQ(commandClassForCommandID(static_cast<uint8_t>(id)).make != nullptr, it != parsed.end());
    }
    for (const Defined& d : defined) {
        SCOPED_TRACE(d.name);
        const CommandPtr c = d.make();
        EXPECT_EQ(c->commandID(), d.id);
        EXPECT_STREQ(c->className(), d.name);
        EXPECT_STREQ(makeCommand(d.id)->className(), "Command");
        // These classes encode to their ID byte and nothing else. 0x0D and 0x0F are exempt from
        // that check.
        if (d.id != 0x0D && d.id != 0x0F) EXPECT_EQ(*c->encodeData(kMac), std::vector<uint8_t>{d.id});
    }
    // The class tree: 0x0E is an UploadFileAbort (and decodes with its layout), 0x36 extends 0x35.
    FileTransferFail fail;
    // The cast looks at the real base classes, which className() cannot show.
    EXPECT_NE(dynamic_cast<UploadFileAbort*>(&fail), nullptr);
    DownloadMultipleFileDynamicExt ext;
    EXPECT_NE(dynamic_cast<DownloadMultipleFileDynamic*>(&ext), nullptr);
    EXPECT_STREQ(ErrorCodeStringResultData().className(), "ErrorCodeStringResultData");
}

// Seeded mutations of every fixture and random tails behind every ID, decoded for each peer
// family: nothing reads outside its bytes (sanitizer build), nothing consumes more than it
// was given, and a package never holds more commands than bytes.
TEST(CommandCodec, MutatedInputStaysWithinItsBytes) {
    test::LogCapture quiet;
    // The seed is fixed and the standard defines the output of mt19937, so a failing input comes
    // back on the next run.
    std::mt19937 random(20261216);
    // An ASSERT in here leaves the lambda alone; the loops that call it go on with the next input.
    auto check = [](const std::vector<uint8_t>& bytes) {
        for (uint8_t peer : {uint8_t{0}, kWindows, kMac, kLinux}) {
            auto decoded = decodeCommand(std::span<const uint8_t>(bytes), peer);
            if (!decoded.ok()) continue;
            ASSERT_LE((*decoded)->packageLength(), bytes.size());
            if (auto* p = dynamic_cast<MultipleFilePackage*>(decoded->get())) {
                ASSERT_LE(p->fileDataCommands().size(), bytes.size());
            }
        }
    };
    for (const Fixture& f : fixtures()) {
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = f.bytes;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // Picks an index from 1 to size - 1. Byte 0 is spared, so the input keeps its ID
                // and still reaches the same decoder.
                const size_t at = 1 + random() % (bytes.size() - 1);
                switch (random() % 3) {
                    case 0: bytes[at] = static_cast<uint8_t>(random()); break;
                    case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
                    // Cuts at the chosen index, so the input can shrink but not grow.
                    default: bytes.resize(at); break;
                }
                // A cut at index 1 leaves the ID alone, and another edit would then compute
                // random() % 0, which is undefined.
                if (bytes.size() < 2) break;
            }
            check(bytes);
        }
    }
    for (int id = 0; id < 256; ++id) {
        for (int round = 0; round < 20; ++round) {
            // Lengths from 1 to 64, so there is room for the ID that is written over byte 0 below.
            std::vector<uint8_t> bytes(1 + random() % 64);
            // About a quarter of the bytes are FF and the others lie between 0 and 7. Small values
            // make lengths and counts that fit in 64 bytes and lead deeper into a layout, while FF
            // makes ones far too large.
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random() % 8);
            bytes[0] = static_cast<uint8_t>(id);
            check(bytes);
        }
    }
}

TEST(CommandCodec, EmptyInputIsRefused) {
    // Without a first byte there is no ID to choose a class by, so the result is an error and not
    // a plain Command.
    EXPECT_FALSE(decodeCommand(std::span<const uint8_t>{}, kMac).ok());
}

}  // namespace
}  // namespace zem
