// Decoding rules that depend on the peer, the length rules of 0x39, the package walk, and
// the encoders that refuse what their fields cannot hold.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

using test::hex;
using test::kLinux;
using test::kMac;
using test::kWindows;
using test::operator+;

// Decodes the bytes as sent by a peer with the given OS byte and hands the command back as a T.
// The result is null both when decodeCommand refuses the bytes and when it builds another class,
// so an EXPECT_FALSE on it covers either outcome, and a test that goes on to use the pointer has
// to assert it first.
template <class T>
std::unique_ptr<T> decodeAs(const std::vector<uint8_t>& bytes, uint8_t peerOS) {
    auto decoded = decodeCommand(std::span<const uint8_t>(bytes), peerOS);
    if (!decoded.ok()) return nullptr;
    CommandPtr c = std::move(*decoded);
    T* typed = dynamic_cast<T*>(c.get());
    if (!typed) return nullptr;
    // Ownership moves only after the cast has succeeded. On the early return above, c still owns
    // the command and frees it; without the release here, two owners would delete the same object.
    c.release();
    return std::unique_ptr<T>(typed);
}

TEST(CommandRules, LoginAnswerTellsTheByteOrderWhileThePeerIsUnknown) {
    // A flag-3 answer from a Mac-family peer: numbers big-endian.
    ResponseResult answer;
    answer.setRequestCommand(cmd::kLogin);
    // Four different bytes make the byte order visible: written big-endian as 01 02 03 04, the
    // same bytes read little-endian give 0x04030201.
    answer.setSessionID(0x01020304);
    answer.setErrorCode(0x0A);
    answer.setExtraInfoWithOSVersion(0x10);
    const auto bytes = *answer.encodeData(kMac);
    struct Case {
        const char* name;
        uint8_t storedOS;
        uint32_t session;
        uint8_t announced;
    };
    // The two rows differ only in the OS byte known before decoding. With 0 the byte announced
    // inside the answer decides the order of the session ID; with a stored Windows byte the
    // numbers are read little-endian, although the answer still reports 0x10.
    const Case cases[] = {
        {"no peer yet: the announced Mac byte applies", 0, 0x01020304, 0x10},
        {"a Windows byte already stored is kept", kWindows, 0x04030201, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decodeAs<ResponseResult>(bytes, c.storedOS);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->sessionID(), c.session);
        EXPECT_EQ(r->extraInfoOsVersion(), c.announced);  // the receive loop adopts it
    }
    // A flag-3 answer announcing a Windows byte leaves the numbers little-endian.
    auto windowsAnswer = hex("A1 01 00 04 03 02 01 12x00 03 00 00 00 00 4F 53 56 45 52 53 49 4F 4E 05");
    auto r = decodeAs<ResponseResult>(windowsAnswer, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sessionID(), 0x01020304u);
    EXPECT_EQ(r->extraInfoOsVersion(), 0x05);
    // The whole answer is consumed: 19 bytes up to the flag, the flag itself, four zero bytes and
    // the ten bytes of the OS version, 34 in all.
    EXPECT_EQ(r->packageLength(), windowsAnswer.size());
}

TEST(CommandRules, ExtraInfoOtherThanTheOSVersion) {
    const auto flag1 = hex("A1 04 00 16x00 01 00 00 00 02 AB CD 6x00 00 00 00 00");
    auto r = decodeAs<ResponseResult>(flag1, kMac);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->extraInfoData(), hex("AB CD"));
    EXPECT_EQ(r->extraInfoOsVersion(), 0);
    // Ten more bytes follow the two data bytes and still belong to the answer: 19 + 1 + 4 + 2 + 10
    // = 36. Stopping after the data would give 26.
    EXPECT_EQ(r->packageLength(), flag1.size());
    // A length field past the bytes refuses the whole answer.
    EXPECT_FALSE(decodeAs<ResponseResult>(hex("A1 04 00 16x00 01 FF FF FF FF AB"), kMac));

    // The encoder writes only what a decoder reads: no data under flag 0, exactly ten bytes
    // under the OS-version flag.
    struct Case {
        uint8_t flag;
        size_t bytes;
        bool encodes;
    };
    // Flag 3 is tried just below and just above its ten bytes as well as with none at all, while
    // flag 1 carries a length of its own and takes two bytes without complaint.
    for (const Case c : {Case{0, 0, true}, Case{0, 1, false}, Case{1, 2, true}, Case{3, 10, true}, Case{3, 9, false},
                         Case{3, 11, false}, Case{3, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << ", " << c.bytes << " bytes");
        ResponseResult answer;
        answer.setExtraInfo(c.flag, std::vector<uint8_t>(c.bytes, 0x11));
        EXPECT_EQ(answer.encodeData(kMac).ok(), c.encodes);
    }
}

// Bytes that are not valid UTF-8 are replaced rather than refused. FF between two letters becomes
// one U+FFFD, a lone lead byte C3 does too, and the valid pair C3 BC passes unchanged. Each name
// goes through both commands, which must agree.
TEST(CommandRules, LoginAndLogoutNamesAreAlwaysValidText) {
    struct Case {
        const char* bytes;
        std::string name;
    };
    for (const Case& c : {Case{"61 62 63", "abc"}, Case{"61 FF 62", "a\uFFFDb"}, Case{"C3", "\uFFFD"},
                          Case{"4A C3 BC", "J\u00FC"}}) {
        SCOPED_TRACE(c.bytes);
        const auto name = hex(c.bytes);
        // In a login the name's length byte is at index 4, behind the ID, the OS byte and two more
        // bytes; in the logout below it follows the ID directly. It counts raw bytes, not
        // characters, and as a single byte it ends at 255.
        std::vector<uint8_t> login = hex("01 10 00 00");
        login.push_back(uint8_t(name.size()));
        login.insert(login.end(), name.begin(), name.end());
        auto in = decodeAs<LoginCommand>(login, kMac);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->loginName(), c.name);
        std::vector<uint8_t> logout{0x02, uint8_t(name.size())};
        logout.insert(logout.end(), name.begin(), name.end());
        auto out = decodeAs<LogoutCommand>(logout, kMac);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->logoutName(), c.name);
    }
}

TEST(CommandRules, DomainFoldersTagsAndBackslashes) {
    // Builds one entry as a Mac peer sends it: a four-byte big-endian tag, a four-byte length and
    // the link string. Only the lowest length byte is filled in, so ls must stay under 256 bytes.
    auto entry = [](uint32_t tag, const std::vector<uint8_t>& ls) {
        return hex("") + std::vector<uint8_t>{uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag),
                                              0, 0, 0, uint8_t(ls.size())} +
               ls;
    };
    // \\srv\\a in UTF-16BE with its terminator
    const auto unc = hex("00 5C 00 5C 00 73 00 72 00 76 00 5C 00 5C 00 61 00 00");
    const auto slashD = hex("00 2F 00 64 00 00");
    // The count of 3 covers two entries with the same desktop tag and a music entry of length 0.
    // The repeated tag is deliberate input: the first value must survive in desktop() while the
    // second goes elsewhere.
    const auto bytes = hex("AD 00 00 00 00 03") + entry(domaintag::kDesktop, unc) + entry(domaintag::kDesktop, unc) +
                       entry(domaintag::kMusic, hex(""));
    auto d = decodeAs<DomainFolders>(bytes, kMac);
    ASSERT_TRUE(d);
    // In both results the doubled backslash inside the path shrinks to one. They differ at the
    // front: the desktop path keeps its leading pair, whereas the misc-info path made from the
    // same bytes starts with a single backslash.
    EXPECT_EQ(d->desktop(), "\\\\srv\\a");     // the leading double backslash stays
    EXPECT_EQ(d->miscInfoFile(), "\\srv\\a");  // the second desktop becomes the misc-info path
    EXPECT_FALSE(d->music().has_value());      // a length of 0 skips the entry
    // A tag that names no known folder is not an error: its path lands in the misc-info file, the
    // same place as the second desktop above.
    auto unknown = decodeAs<DomainFolders>(hex("AD 00 00 00 00 01") + entry(0x12345678, slashD), kMac);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->miscInfoFile(), "/d");
    // An entry whose length runs past the bytes refuses the command.
    EXPECT_FALSE(decodeAs<DomainFolders>(hex("AD 00 00 00 00 01 0F F0 00 00 00 00 01 00 00 2F"), kMac));
}

TEST(CommandRules, DriveInfoCountIsBoundedByTheBytes) {
    // The count claims 65,535 volumes, but only two bytes follow. The command is refused as a
    // whole instead of yielding the one drive that is there.
    EXPECT_FALSE(decodeAs<DriveInfo>(hex("A4 FF FF 43 12"), kWindows));
    // The count stands as 02 00 even though the peer is a Mac, while the path length inside the
    // second entry is big-endian, 00 00 00 04. The entry 43 12 becomes "C:" and takes two bytes;
    // the other adds that length and a UTF-16 path with its terminator.
    auto two = decodeAs<DriveInfo>(hex("A4 02 00 43 12 00 14 00 00 00 04 00 2F 00 00"), kMac);
    ASSERT_TRUE(two);
    // This has to be an ASSERT, because the next lines index the second volume.
    ASSERT_EQ(two->volumesInfo().size(), 2u);
    EXPECT_EQ(two->volumesInfo()[1].volumePath(), "/");
    EXPECT_EQ(two->volumesInfo()[1].displayName(), "/");  // no name: the path's last component
    EXPECT_EQ(two->volumeNames(), (std::vector<std::string>{"C:", "/"}));
}

TEST(CommandRules, XmlPacketLength) {
    const auto text = std::vector<uint8_t>(300, 'x');
    struct Case {
        const char* name;
        uint8_t peer;
        std::vector<uint8_t> length;
        bool decodes;
    };
    // 300 is 0x12C. The length is read in the peer's order first, and in the other order when that
    // value is too large: 2C 01 00 00 from a Mac reads as 738,263,040 and is swapped to 300. The
    // bytes 00 A0 00 A0 give 10,485,920 one way and 2,684,395,520 the other, so neither reading
    // helps. The last row asks for 301 bytes where 300 exist.
    const Case cases[] = {
        {"Windows, little-endian", kWindows, hex("2C 01 00 00"), true},
        {"Windows, big-endian by the swap", kWindows, hex("00 00 01 2C"), true},
        {"Mac, big-endian", kMac, hex("00 00 01 2C"), true},
        {"Mac, little-endian by the swap", kMac, hex("2C 01 00 00"), true},
        {"both readings too large", kMac, hex("00 A0 00 A0"), false},
        {"a length past the bytes", kMac, hex("00 00 01 2D"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = decodeAs<XmlPacketCommand>(hex("39") + c.length + text, c.peer);
        // Comparing with the expectation first means the continue below is reached only for rows
        // that are meant to be refused.
        ASSERT_EQ(x != nullptr, c.decodes);
        if (!x) continue;
        EXPECT_EQ(x->xmlPacketLength(), 300u);
        EXPECT_EQ(x->xmlPacket()->size(), 300u);
        // One ID byte, four length bytes and 300 bytes of text.
        EXPECT_EQ(x->packageLength(), 305u);
    }
    test::LogCapture log;
    // A zero length is an accepted command without a packet, not a refusal, and it leaves exactly
    // one line in the log.
    auto empty = decodeAs<XmlPacketCommand>(hex("39 00 00 00 00"), kMac);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->xmlPacket().has_value());
    EXPECT_EQ(log.count("XmlPacketCommand:packet length is zero"), 1u);
    // C3 28 is not valid UTF-8. The text is withheld, yet the command decodes and still counts its
    // 1 + 4 + 2 bytes, so the bad text does not change where the command ends.
    auto invalid = decodeAs<XmlPacketCommand>(hex("39 00 00 00 02 C3 28"), kMac);
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->xmlPacket().has_value());
    EXPECT_EQ(invalid->packageLength(), 7u);

    // A length set by hand is what the accessor tells; the encoder writes the text's own.
    XmlPacketCommand built;
    built.setXmlPacket("<a/>");
    EXPECT_EQ(built.xmlPacketLength(), 4u);
    built.setXmlPacketLength(9);
    EXPECT_EQ(built.xmlPacketLength(), 9u);
    EXPECT_EQ(*built.encodeData(kMac), hex("39 00 00 00 04 3C 61 2F 3E"));
}

// The contained command leaves no trace in the output: neither a count nor the inner bytes are
// written, so a package cannot make a round trip through encodeData. Tests that need one to decode
// put its bytes together by hand.
TEST(CommandRules, APackageEncodesItsIdOnly) {
    MultipleFilePackage package;
    package.addCommand(std::make_unique<UploadMultipleFileAbort>());
    EXPECT_EQ(*package.encodeData(kMac), hex("3A"));
}

TEST(CommandRules, CreatingTheMiscInfoFileMakesNothing) {
    // The process ID in the name keeps test runs going on at the same time from seeing each
    // other's path.
    const auto path = std::filesystem::temp_directory_path() / ("misc-info-" + std::to_string(::getpid()) + ".xml");
    DomainFolders folders;
    folders.setMiscInfoFile(path.string());
    folders.createMiscInfoFileAtPath(path.string());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(folders.miscInfoFile(), path.string());
}

TEST(CommandRules, PackageWalk) {
    const auto drive = hex("A4 01 00 43 12");
    const auto domains = hex("AD 00 00 00 00 00");
    // Builds the 16-byte head of a package: the ID, the count in little-endian order to suit the
    // Windows peer used below, and eleven bytes left at zero. The first inner command starts at
    // byte 16.
    auto head = [](uint32_t c) {
        return std::vector<uint8_t>{0x3A, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)} +
               std::vector<uint8_t>(11, 0);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> innerIDs;
        size_t classLogs;  // "cmd: Command in Multiple Packages" lines
    };
    // Drops the last byte of the second command, leaving five of its six bytes behind a complete
    // first one.
    auto truncated = drive + domains;
    truncated.pop_back();
    // The count is only an upper limit, so 0xFFFFFFFF around two commands gives two and a count of
    // 0 gives none even with bytes present. An ID without a class, a nested package or a truncated
    // command ends the walk, but the package still decodes with what came before: in the second
    // row the domains behind the 05 are not reached. Only the ID without a class writes the class
    // line to the log.
    const Case cases[] = {
        {"two inner commands in order", head(2) + drive + domains, {0xA4, 0xAD}, 0},
        {"an ID without a class stops the walk, logged once", head(3) + drive + hex("05 00 00") + domains, {0xA4}, 1},
        {"count 0", head(0) + drive, {}, 0},
        {"a huge count around two commands ends with the bytes", head(0xFFFFFFFF) + drive + domains, {0xA4, 0xAD}, 0},
        {"a nested package stops the walk", head(2) + drive + head(1) + drive, {0xA4}, 0},
        {"a truncated last command keeps the earlier ones", head(2) + truncated, {0xA4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto p = decodeAs<MultipleFilePackage>(c.bytes, kWindows);
        ASSERT_TRUE(p);
        std::vector<uint8_t> ids;
        for (const auto& inner : p->fileDataCommands()) ids.push_back(inner->commandID());
        // Comparing the whole list checks the number of inner commands and their order together.
        EXPECT_EQ(ids, c.innerIDs);
        EXPECT_EQ(log.count("cmd: Command in Multiple Packages"), c.classLogs);
        // The exit line must appear once however the walk ended, including the early stops.
        EXPECT_EQ(log.count("Exit from MultipleFilePackage:initFromData:"), 1u);
    }
    EXPECT_FALSE(decodeAs<MultipleFilePackage>(hex("3A 01 00 00 00 00"), kWindows));  // head cut short
}

TEST(CommandRules, PackagedFileDataSharesTheReceivedBuffer) {
    UploadFileData chunk;
    chunk.setSessionFileID(1);
    chunk.setTotalCount(1);
    chunk.setCurrentCountIndex(1);
    chunk.setFileData(std::vector<uint8_t>(70'000, 0x42));
    // This side never sends a package, so its bytes are built here: count, eleven unread
    // bytes, the inner command.
    std::vector<uint8_t> bytes = hex("3A 01 00 00 00 11x00") + *chunk.encodeData(kMac);
    // The buffer is moved in, so bytes must not be used after this line. The references taken
    // below point into decoded, which has to outlive them.
    auto decoded = decodeCommand(std::move(bytes), kMac);
    ASSERT_TRUE(decoded.ok());
    auto& p = dynamic_cast<MultipleFilePackage&>(**decoded);
    ASSERT_EQ(p.fileDataCommands().size(), 1u);
    auto& inner = dynamic_cast<UploadFileData&>(*p.fileDataCommands()[0]);
    EXPECT_TRUE(inner.isSameChunk(chunk));
    // 70,000 bytes of data behind a 17-byte header: the ID and four four-byte numbers for session,
    // count, index and data length.
    EXPECT_EQ(inner.estimatedPackageLength(), 70'017u);
}

TEST(CommandRules, MultiFileEntries) {
    DownloadMultipleFile request;
    request.setMultiSessionID(9);
    request.addFile("/s", 1, "/d");
    // Not to a Linux peer: no destination fields.
    EXPECT_EQ(*request.encodeData(kLinux), hex("10 00 00 00 09 00 01 00 00 00 01 00 06 00 2F 00 73 00 00"));
    const auto withDestination = *request.encodeData(kMac);
    auto fromMac = decodeAs<DownloadMultipleFile>(withDestination, kMac);
    ASSERT_TRUE(fromMac);
    EXPECT_EQ(fromMac->files()[0].destFilePath, "/d");
    // From a Windows peer the destination is not read (and the command ends before it).
    const auto fromWindowsBytes = hex("10 09 00 00 00 01 00 01 00 00 00 04 00 2F 00 73 00");
    auto fromWindows = decodeAs<DownloadMultipleFile>(fromWindowsBytes, kWindows);
    ASSERT_TRUE(fromWindows);
    EXPECT_EQ(fromWindows->files()[0].filePath, "/s");
    EXPECT_EQ(fromWindows->files()[0].destFilePath, "");

    test::LogCapture log;
    // The first of the two entries has a path length of 0. It is dropped with one log line and the
    // walk goes on, so the file that remains is the one with ID 2, now at index 0.
    auto dropped = decodeAs<UploadMultipleFile>(
        hex("12 00 00 00 09 00 02 00 00 00 01 00 00 00 00 00 02 00 04 00 2F 00 73 00 00"), kMac);
    ASSERT_TRUE(dropped);
    ASSERT_EQ(dropped->files().size(), 1u);
    EXPECT_EQ(dropped->files()[0].fileID, 2u);
    EXPECT_EQ(log.count("Download multiple file lost necessary data!"), 1u);
    // A count of entries the bytes cannot hold refuses the command.
    EXPECT_FALSE(decodeAs<UploadMultipleFile>(hex("12 00 00 00 09 FF FF 00 00 00 01 00 00"), kMac));
    EXPECT_FALSE(decodeAs<UploadMultiFileConfirmation>(hex("A8 00 00 00 00 00 00 00 01 FF FF FF FF 00 00 00 01"), kMac));
}

TEST(CommandRules, UploadMultiFileErrorTail) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
        uint32_t consumed;
    };
    // Thirteen bytes: the ID and three four-byte numbers. The second number is the error code,
    // 0x70, which is 112 in decimal and serves as the message when no text is read.
    const auto head = hex("A9 00 00 00 01 00 00 00 70 00 00 00 02");
    // The tag is compared with regard to case. Only ErrStr has its tail read and counted, 13 + 6
    // of tag + 4 of length + 4 of text = 27. With errStr the same 14 bytes stay outside
    // packageLength.
    const Case cases[] = {
        {"13 bytes: no text, the code in decimal", head, "112", 13},
        {"tag errStr: the tail is not read", head + hex("65 72 72 53 74 72 00 00 00 04 00 7A 00 00"), "112", 13},
        {"tag ErrStr: the text", head + hex("45 72 72 53 74 72 00 00 00 04 00 7A 00 00"), "z", 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = decodeAs<UploadMultiFileError>(c.bytes, kMac);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->errorMessage(), c.message);
        EXPECT_EQ(e->packageLength(), c.consumed);
    }
}

TEST(CommandRules, FullSizeFileDataChunkDecodes) {
    DownloadFileData chunk;
    chunk.setSessionFileID(7);
    chunk.setTotalCount(2);
    chunk.setCurrentCountIndex(1);
    chunk.setFileData(std::vector<uint8_t>(kFileDataChunkSize, 0x33));
    auto bytes = *chunk.encodeData(kMac);
    ASSERT_EQ(bytes.size(), kFileDataChunkSize + kFileDataHeaderLength);
    auto decoded = decodeCommand(std::move(bytes), kMac);
    ASSERT_TRUE(decoded.ok());
    auto& d = dynamic_cast<DownloadFileData&>(**decoded);
    EXPECT_TRUE(d.isSameChunk(chunk));
    EXPECT_EQ(d.fileData().size(), kFileDataChunkSize);
    // A data length past the bytes refuses the chunk.
    EXPECT_FALSE(decodeAs<DownloadFileData>(hex("A3 00 00 00 07 00 00 00 02 00 00 00 01 00 00 00 05 AA"), kMac));
}

// The offset is (index - 1) times the stride, the length shared by every chunk but the last. The
// stride comes from the file's first received chunk, or from the listed size when the last chunk
// arrives first. The rows check that lengths, count and listed size agree with it before an offset
// is given out.
TEST(CommandRules, ChunkPlacementBoundsEveryField) {
    constexpr uint64_t kChunk = kFileDataChunkSize;
    constexpr uint64_t kMiB = 1 << 20;
    constexpr auto none = std::nullopt;
    struct Case {
        const char* name;
        uint32_t count, index;
        uint64_t length;
        std::optional<uint64_t> stride;    // the file's first chunk's length; none: this is the first
        std::optional<uint64_t> expected;  // the listed size, when known
        bool ok;
        // Looked at only when the placement succeeds; rows that are refused just hold 0.
        uint64_t offset;
    } cases[] = {
        {"an empty file", 1, 1, 0, none, 0, true, 0},
        {"one chunk", 1, 1, 10, none, 10, true, 0},
        {"one chunk, size unknown", 1, 1, 10, none, none, true, 0},
        {"first of two, 8 MiB", 2, 1, kChunk, none, kChunk + 10, true, 0},
        {"last of two, 8 MiB stride", 2, 2, 10, kChunk, kChunk + 10, true, kChunk},
        {"first of three, 1 MiB", 3, 1, kMiB, none, none, true, 0},
        {"middle of three, 1 MiB stride", 3, 2, kMiB, kMiB, none, true, kMiB},
        {"last of three, 1 MiB stride", 3, 3, 5, kMiB, 2 * kMiB + 5, true, 2 * kMiB},
        {"last chunk of a whole stride", 3, 3, kMiB, kMiB, 3 * kMiB, true, 2 * kMiB},
        {"a stride above 8 MiB", 2, 2, 1, 2 * kChunk, none, true, 2 * kChunk},
        {"beyond 4 GiB", 601, 600, kChunk, kChunk, none, true, 599 * kChunk},
        {"the whole size of a large file", 5120, 5120, kChunk, kChunk, 5120 * kChunk, true, 5119 * kChunk},
        {"count 0", 0, 0, 0, none, none, false, 0},
        {"index 0", 1, 0, 10, none, none, false, 0},
        {"index above the count", 2, 3, 10, kChunk, none, false, 0},
        {"the last of several comes first", 2, 2, 10, none, none, false, 0},
        {"the last comes first, the size gives the stride", 3, 3, 10, none, 2 * kMiB + 10, true, 2 * kMiB},
        {"the last comes first, the size fits no stride", 3, 3, 10, none, 2 * kMiB + 11, false, 0},
        {"the last comes first, longer than the stride", 3, 3, 10, none, 14, false, 0},
        {"a first chunk of no length", 3, 1, 0, none, none, false, 0},
        {"a middle chunk of another length (a gap)", 3, 2, kMiB - 1, kMiB, none, false, 0},
        {"a middle chunk of another length (an overlap)", 3, 2, kMiB + 1, kMiB, none, false, 0},
        {"the last chunk overshoots the stride", 3, 3, kMiB + 1, kMiB, none, false, 0},
        {"an empty last chunk of several", 3, 3, 0, kMiB, none, false, 0},
        {"past the listed size", 1, 1, 11, none, 10, false, 0},
        {"the last chunk overshoots the listed size", 2, 2, 11, kChunk, kChunk + 10, false, 0},
        {"the last chunk does not end the file", 2, 2, 9, kChunk, kChunk + 10, false, 0},
        {"the count disagrees with the size", 3, 1, kChunk, none, kChunk + 10, false, 0},
        {"the count disagrees with a 1 MiB stride", 2, 1, kMiB, none, 3 * kMiB, false, 0},
        {"an end past 62 bits", 0xFFFFFFFF, 2, uint64_t{1} << 40, uint64_t{1} << 40, none, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = placeFileChunk(c.count, c.index, c.length, c.stride, c.expected);
        ASSERT_EQ(placed.ok(), c.ok);
        if (placed) {
            EXPECT_EQ(placed->offset, c.offset);
            // Leaves out the rows where the last of several chunks came first. Their stride is
            // worked out from the listed size, so the chunk's own length, which value_or would
            // supply, is the wrong value to compare with.
            if (c.stride || c.index != c.count || c.count == 1) {
                EXPECT_EQ(placed->stride, c.stride.value_or(c.length));
            }
            EXPECT_EQ(placed->last, c.index == c.count);
        } else {
            EXPECT_EQ(placed.error().code, int(kInvalidChunkCode));
            EXPECT_FALSE(placed.error().message.empty());
        }
    }
}

TEST(CommandRules, EncodersRefuseWhatTheirFieldsCannotHold) {
    const std::string longPath(40'000, 'a');  // 80,002 bytes as a link string
    GetDirectoryInfo listing;
    listing.setDirectoryPath(longPath);
    auto refused = listing.encodeData(kMac);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, kCommandTooLong);

    RenameFile rename;
    rename.setOriginalFilePath("/a");
    // One field that is too long refuses the whole command, even though the other path is short.
    rename.setNewFilePath(longPath);
    EXPECT_FALSE(rename.encodeData(kMac).ok());

    XmlPacketCommand xml;
    // A text of exactly the threshold is already too long. The decoder tries the other byte order
    // for lengths it finds too large, so the encoder must not write one that could be misread.
    xml.setXmlPacket(std::string(kXmlLengthSwapThreshold, 'x'));
    EXPECT_FALSE(xml.encodeData(kMac).ok());

    // A login name is cut to 255 bytes before a character, never inside one.
    LoginCommand login;
    // Cutting at 255 would keep the lead byte C3 without its partner, so the cut falls back to
    // 254. The setter has already done this, as loginName() shows before anything is encoded.
    std::string name(254, 'n');
    name += "\xC3\xA9";  // 256 bytes, the last character two bytes wide
    login.setLoginName(name);
    EXPECT_EQ(login.loginName(), std::string(254, 'n'));
    EXPECT_EQ((*login.encodeData(kMac))[4], 254);

    // A name whose link string does not fit the record's 512-byte field leaves the item out.
    DirectoryInfo info;
    std::string wide;
    // Before normalization 63 of these take 63 × 4 + 2 = 254 bytes in UTF-16 and would fit. NFC
    // turns each into three characters of four bytes, which makes 63 × 12 + 2 = 758, so the limit
    // has to be checked on the normalized string.
    for (int i = 0; i < 63; ++i) wide += "\xF0\x9D\x85\xA0";  // U+1D160 expands under NFC
    test::LogCapture log;
    EXPECT_FALSE(info.addDirectoryItem({0, 0, 0, 0, 0, wide}));
    // A refused item leaves the listing usable: the next one is added and is the only one counted.
    EXPECT_TRUE(info.addDirectoryItem({0, 0, 0, 0, 0, "ok"}));
    EXPECT_EQ(info.directoryItemCount(), 1u);
}

TEST(CommandRules, DirectoryInfoRecordsAndFreeSpace) {
    DirectoryInfo info;
    // A size above 4 GiB needs both halves: 5,000,000,000 is 0x12A05F200, so the high half is 1.
    ASSERT_TRUE(info.addDirectoryItem({0x10, 0, 0, 0, 5'000'000'000ull, "dir"}));
    info.setFreeSpaceSize(42);
    const auto bytes = *info.encodeData(kMac);
    // The ID and a two-byte count, one record of 552 bytes, and eight bytes of free space behind
    // the last record.
    ASSERT_EQ(bytes.size(), 3u + 552u + 8u);
    // The size, high half first, at bytes 28-35 of the record.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3 + 28, bytes.begin() + 3 + 36), hex("00 00 00 01 2A 05 F2 00"));
    auto decoded = decodeAs<DirectoryInfo>(bytes, kMac);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->freeSpaceSize(), 42u);
    const auto& items = decoded->directoryItemWrappers();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].filename(), "dir");
    EXPECT_TRUE(items[0].isDirectory());
    EXPECT_EQ(items[0].fileAttributes().size, 5'000'000'000ull);

    // The size words as a Windows peer writes them (little-endian, low half first) and the
    // same bytes from a Mac.
    std::vector<uint8_t> record(552, 0);
    // Byte 28 is the lowest byte of the size for a Windows peer, which gives 1. For a Mac the high
    // half comes first in big-endian order, so the same byte is the topmost of all 64 bits and
    // gives 1 shifted left by 56.
    record[28] = 1;
    const auto listing = hex("A2 01 00") + record;
    auto fromWindows = decodeAs<DirectoryInfo>(listing, kWindows);
    auto fromMac = decodeAs<DirectoryInfo>(hex("A2 00 01") + record, kMac);
    ASSERT_TRUE(fromWindows && fromMac);
    EXPECT_EQ(fromWindows->directoryItemWrappers()[0].fileAttributes().size, 1u);
    EXPECT_EQ(fromMac->directoryItemWrappers()[0].fileAttributes().size, 1ull << 56);

    // No free space: 0. No records and nothing else: an empty listing.
    auto noFree = decodeAs<DirectoryInfo>(std::vector<uint8_t>(bytes.begin(), bytes.end() - 8), kMac);
    ASSERT_TRUE(noFree);
    EXPECT_EQ(noFree->freeSpaceSize(), 0u);
    auto empty = decodeAs<DirectoryInfo>(hex("A2 00 00"), kWindows);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->directoryItemWrappers().empty());
    // A record count past the bytes refuses the listing rather than showing half of it.
    EXPECT_FALSE(decodeAs<DirectoryInfo>(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 500), kMac));
}

TEST(CommandRules, DescriptionsForTheLog) {
    LoginCommand login;
    login.setOSVersion(0x10);
    login.setLoginName("abc");
    MakeNewDirectory request;
    ResponseResult answer(request);
    // Only the error code is set on this answer, and its description then shows a request result
    // of 1. The request command 7 comes from the request passed to the constructor.
    answer.setErrorCode(0xB7);
    UploadMultiFileConfirmation confirmation;
    confirmation.setFlags(1, 0, 0, 1);
    confirmation.addExistFileID(4);
    DownloadFileData chunk;
    chunk.setSessionFileID(2);
    chunk.setTotalCount(3);
    chunk.setCurrentCountIndex(1);
    chunk.setFileData(hex("01 02"));
    // The texts are compared character for character, so the mixed number formats count too: the
    // login's OS byte is hex without a prefix, the error code hex with 0x, the chunk's fields
    // decimal. The confirmation's flags appear in the order setFlags takes them. The last row
    // shows the plain form, with nothing but the ID.
    const std::pair<std::string, std::string> cases[] = {
        {login.description(), "[Login Command] Os Type:10 ,name: abc}"},
        {answer.description(), "ResponseResult(0xa1) {_RequestCommand:7, _RequestResult:1, _ErrorCode:0xb7}"},
        {confirmation.description(),
         "[UploadMultiFileConfirmation] read only:YES, free space:NO, file system: NO, root read only: YES\nExist IDs:(4)"},
        {chunk.description(), "[Download Data]\nFile session: 2\nTotal count:3\nCurrent Index:1\nData Length:2"},
        {makeCommand(0x3B)->description(), "Command(0x3b)"},
    };
    test::LogCapture quiet;
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The common head is the single ID byte. Input of no bytes or of the ID alone gives an empty
// payload, so the function must not step past the end of either.
TEST(CommandRules, ThePayloadIsWhatFollowsTheCommonHead) {
    const std::vector<uint8_t> none, idOnly{0x37}, three{0x37, 1, 2};
    EXPECT_TRUE(Command::subDataByExtractVarible(none).empty());
    EXPECT_TRUE(Command::subDataByExtractVarible(idOnly).empty());
    const auto payload = Command::subDataByExtractVarible(three);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), (std::vector<uint8_t>{1, 2}));
}

TEST(CommandRules, TheAttributeDescriptionShowsTheTimesAsDates) {
    // 2001-01-01 00:00:00 as a FILETIME: the same wall time whatever the zone, with its whole
    // hours; an hour's fraction is dropped as in the conversion.
    constexpr uint64_t kNewYear2001 = 126'227'808'000'000'000;
    ChangeFileAttribute c;
    c.setFilePath("/a");
    c.setCreateTime(kNewYear2001);
    c.setLastAccessTime(kNewYear2001 + 15'000'000);  // 1.5 s later
    c.setLastWriteTime(0);
    c.setAttribute(0x21);
    const struct {
        int64_t offset;
        const char* text;
    } cases[] = {
        {0, "[ChangeFileAttribute]file path: /a, path length: 6, create time:2001-01-01 00:00:00 +0000, access time: "
            "2001-01-01 00:00:01 +0000, modification time:1601-01-01 00:00:00 +0000, attributes: 0x00000021"},
        {3600 * 8 + 1800, "[ChangeFileAttribute]file path: /a, path length: 6, create time:2001-01-01 00:00:00 +0800, "
                          "access time: 2001-01-01 00:00:01 +0800, modification time:1601-01-01 00:00:00 +0800, "
                          "attributes: 0x00000021"},
        {-3600 * 5, "[ChangeFileAttribute]file path: /a, path length: 6, create time:2001-01-01 00:00:00 -0500, "
                    "access time: 2001-01-01 00:00:01 -0500, modification time:1601-01-01 00:00:00 -0500, "
                    "attributes: 0x00000021"},
    };
    for (const auto& c2 : cases) EXPECT_EQ(c.description(c2.offset), c2.text) << c2.offset;
}

}  // namespace
}  // namespace zem
