// Byte-exact fixtures written by hand from the payload layout tables, not from the encoder:
// a field-order or byte-order mistake made the same way by the encoder and the decoder
// passes a round trip between two copies of this system, but not these.
//
// Encoded: this side writes every number big-endian and every text as a link string
// (NFC, UTF-16 big-endian, a two-byte terminator, its length in bytes terminator included),
// whoever the peer is. Decoded: what a Windows peer sends, numbers and link strings
// little-endian.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

using test::hex;
using test::kLinux;
using test::kMac;
using test::kWindows;

template <class T>
CommandPtr make(const std::function<void(T&)>& fill) {
    auto c = std::make_unique<T>();
    fill(*c);
    return c;
}

// 0x06, 0x07, 0x08 differ only in their ID.
template <class T>
std::function<CommandPtr()> filePathCommand(uint32_t fileID, std::string path) {
    return [=] {
        return make<T>([&](T& c) {
            c.setSessionFileID(fileID);
            c.setFilePath(path);
        });
    };
}

struct EncodeCase {
    const char* name;
    uint8_t peerOS;
    std::function<CommandPtr()> build;
    std::vector<uint8_t> bytes;
};

std::vector<EncodeCase> encodeCases() {
    // Link strings: "/a" = 00 2F 00 61 00 00 (6 bytes); "/é" written composed whatever the
    // text holds = 00 2F 00 E9 00 00.
    return {
        // 0x02: 1 n (u8), 2 the name, n bytes of UTF-8.
        {"Logout", kMac, [] { return make<LogoutCommand>([](auto& c) { c.setLogoutName("bob"); }); },
         hex("02 03 62 6F 62")},
        {"Logout counts UTF-8 bytes", kWindows,
         [] { return make<LogoutCommand>([](auto& c) { c.setLogoutName("\xC3\xA9t\xC3\xA9"); }); },
         hex("02 05 C3 A9 74 C3 A9")},
        // 0x06, 0x07, 0x08: 1-4 file id, 5-6 n, 7 path.
        {"DeleteDirectory", kMac, filePathCommand<DeleteDirectory>(0x01020304, "/a"),
         hex("06 01 02 03 04 00 06 00 2F 00 61 00 00")},
        {"MakeNewDirectory sent composed", kWindows, filePathCommand<MakeNewDirectory>(5, "/e\xCC\x81"),
         hex("07 00 00 00 05 00 06 00 2F 00 E9 00 00")},
        {"DeleteFile to a Linux peer", kLinux, filePathCommand<DeleteFile>(0x0A0B0C0D, "/x y"),
         hex("08 0A 0B 0C 0D 00 0A 00 2F 00 78 00 20 00 79 00 00")},
        // 0x09: 1-4 file id, 5-6 a, 7-8 b, 9 original path (a bytes), new path (b bytes).
        {"RenameFile", kMac,
         [] {
             return make<RenameFile>([](auto& c) {
                 c.setSessionFileID(7);
                 c.setOriginalFilePath("/a");
                 c.setNewFilePath("/bc");
             });
         },
         hex("09 00 00 00 07 00 06 00 08 00 2F 00 61 00 00 00 2F 00 62 00 63 00 00")},
        // 0x0F: 1-4 file number, 5-8 error code.
        {"DownloadFileAbort", kWindows,
         [] {
             return make<DownloadFileAbort>([](auto& c) {
                 c.setSessionID(9);
                 c.setErrorCode(112);
             });
         },
         hex("0F 00 00 00 09 00 00 00 70")},
        // 0x11: 1-4 session, 5-8 error code.
        {"DownloadMultipleFileAbort", kMac,
         [] {
             return make<DownloadMultipleFileAbort>([](auto& c) {
                 c.setSessionID(0x00000100);
                 c.setErrorCode(1);
             });
         },
         hex("11 00 00 01 00 00 00 00 01")},
        // 0x13: 1-4 session, 5-12 total size (u64), 13-14 large files, 15-16 k, then k x
        // {file number, n (u16), path}.
        {"UploadMultipleFileConfirm", kWindows,
         [] {
             return make<UploadMultipleFileConfirm>([](auto& c) {
                 c.setMultiSessionID(3);
                 c.setAllFilesSize(0x0000000123456789ull);
                 c.setLargeFilesCount(1);
                 c.addFile("/a", 10);
                 c.addFile("/bc", 11);
             });
         },
         hex("13 00 00 00 03 00 00 00 01 23 45 67 89 00 01 00 02"
             " 00 00 00 0A 00 06 00 2F 00 61 00 00"
             " 00 00 00 0B 00 08 00 2F 00 62 00 63 00 00")},
        {"UploadMultipleFileConfirm with no files", kMac,
         [] { return make<UploadMultipleFileConfirm>([](auto& c) { c.setMultiSessionID(4); }); },
         hex("13 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00")},
        // 0x14: 1-4 session.
        {"UploadMultipleFileAbort", kMac, [] { return make<UploadMultipleFileAbort>([](auto& c) { c.setSessionID(8); }); },
         hex("14 00 00 00 08")},
        // 0xA6: 1-4 session, 5-6 k, then k file numbers.
        {"ResponseDownloadMultiFileZeroLength", kWindows,
         [] {
             return make<ResponseDownloadMultiFileZeroLength>([](auto& c) {
                 c.setSessionID(5);
                 c.addFileID(10);
                 c.addFileID(0x01000000);
             });
         },
         hex("A6 00 00 00 05 00 02 00 00 00 0A 01 00 00 00")},
        // 0xA7: 1-4 session.
        {"DownloadMultiFileFinished", kMac,
         [] { return make<DownloadMultiFileFinished>([](auto& c) { c.setSessionID(0x00010203); }); },
         hex("A7 00 01 02 03")},
        // 0xA8: 1 read-only, 2 free space, 3 file system, 4 root read-only, 5-8 session,
        // 9-12 k (u32), then k file numbers.
        {"UploadMultiFileConfirmation", kWindows,
         [] {
             return make<UploadMultiFileConfirmation>([](auto& c) {
                 c.setFlags(1, 0, 0, 1);
                 c.setSessionID(6);
                 c.addExistFileID(12);
             });
         },
         hex("A8 01 00 00 01 00 00 00 06 00 00 00 01 00 00 00 0C")},
        {"UploadMultiFileConfirmation, each flag in its place", kMac,
         [] {
             return make<UploadMultiFileConfirmation>([](auto& c) {
                 c.setFlags(0, 1, 0, 0);
                 c.setSessionID(7);
             });
         },
         hex("A8 00 01 00 00 00 00 00 07 00 00 00 00")},
    };
}

TEST(WireLayout, EncodedAsTheLayoutTablesSay) {
    for (const EncodeCase& c : encodeCases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.build()->encodeData(c.peerOS);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        EXPECT_EQ(*bytes, c.bytes);
    }
}

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;  // as a Windows peer sends them
    uint32_t number;             // file number (0x0E) or session number (0xA5)
    uint32_t errorCode;
    std::string tag;
    std::string text;
};

TEST(WireLayout, FailuresDecodedAsAWindowsPeerSendsThem) {
    // 1-4 file or session number, 5-8 error code, 9-14 tag, 15-18 m, 19 text (only when
    // m > 0), all little-endian from this peer.
    const DecodeCase cases[] = {
        {"FileTransferFail with a text", hex("0E 05 00 00 00 70 00 00 00 45 72 72 53 74 72 04 00 00 00 7A 00 00 00"),
         5, 112, "ErrStr", "z"},
        {"FileTransferFail without a text", hex("0E 00 01 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00"), 0x100, 3,
         std::string(6, '\0'), ""},
        {"DownloadFileDataFailed with a text",
         hex("A5 09 00 00 00 20 00 00 00 45 72 72 53 74 72 06 00 00 00 E9 00 2F 00 00 00"), 9, 32, "ErrStr",
         "\xC3\xA9/"},
        {"DownloadFileDataFailed without a text", hex("A5 01 02 03 04 05 00 00 00 41 42 43 44 45 46 00 00 00 00"),
         0x04030201, 5, "ABCDEF", ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeCommand(std::span<const uint8_t>(c.bytes), kWindows);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ((*decoded)->commandID(), c.bytes[0]);
        auto* failure = dynamic_cast<TransferFailureCommand*>(decoded->get());
        ASSERT_NE(failure, nullptr) << (*decoded)->className();
        EXPECT_EQ(failure->sessionFileID(), c.number);
        EXPECT_EQ(failure->errorCode(), c.errorCode);
        EXPECT_EQ(std::string(failure->tag().begin(), failure->tag().end()), c.tag);
        EXPECT_EQ(failure->errorString(), c.text);
        EXPECT_EQ((*decoded)->packageLength(), c.bytes.size()) << "every byte of the layout is consumed";
    }
}

}  // namespace
}  // namespace zem
