// Writes the seed corpora into corpus/<target>/: the golden fixtures of the test suites
// and small values built with the encoders, so the fuzzers start from well-formed input.
// Run by hand after a format change: make_seeds <fuzz/corpus folder>.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/protocol/test_support.hpp"

namespace fs = std::filesystem;
using zem::test::hex;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main before a seed function runs; seed() puts each target's folder beneath it.
fs::path gRoot;

// Creates the target's folder on demand and truncates a file of the same name, so a second run
// replaces its own seeds and leaves files under other names in place.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = gRoot / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("%s/%s %zu\n", target.c_str(), name.c_str(), bytes.size());
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value and grown, so the caller's vector stays as it was and
// nested calls lay the parts out from left to right.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first, whatever the byte order of the host: 0x1234 becomes 34 12.
void putU16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Also low byte first: 3000 is 0x0BB8 and becomes B8 0B 00 00.
void putU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Text-like bytes from a small vocabulary: compressible, yet no trivial run.
Bytes text(size_t n, uint32_t seed) {
    static constexpr const char* kWords[] = {"the ", "archive ", "block ", "of ", "entry ", "record ", "header ",
                                             "stream\n", "size ", "name ", "list ", "folder "};
    // The standard fixes the sequence mt19937 yields for a given seed, so the same arguments give
    // the same bytes on each run. A distribution class would not promise that across libraries.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        // The 12 is the number of entries in kWords and has to follow it: a larger value would
        // read past the array, a smaller one would leave words unused.
        const char* w = kWords[rng() % 12];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    // The last word may run past n, so the text can end in the middle of a word, but its length is
    // exactly n.
    out.resize(n);
    return out;
}

}  // namespace

// ---- peer

#include "protocol/command.hpp"
#include "protocol/link_packet.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace {

// Puts the peer's OS byte in front of the command, whose own first byte is its ID.
void commandSeed(const std::string& name, uint8_t peerOS, const Bytes& bytes) {
    seed("command", name, cat(Bytes{peerOS}, bytes));
}

// Encodes with 0x10, and the seeds built from the result carry the same 0x10 as their OS byte; the
// two must agree. A command that cannot be encoded ends the run with status 1.
Bytes encoded(const zem::Command& c) {
    auto bytes = c.encodeData(0x10);
    if (!bytes.ok()) {
        std::fprintf(stderr, "cannot encode %s\n", c.className());
        std::exit(1);
    }
    return *bytes;
}

void protocolSeeds() {
    const Bytes g3 = hex("A1 01 00 16x00 03 00 00 00 00 4F 53 56 45 52 53 49 4F 4E 10 10x00");
    const Bytes g4 = hex("A1 07 01 00 00 00 00 00 00 00 07 13x00 45 72 72 53 74 72 00 00 00 04 00 78 00 00");
    const Bytes g6 = hex("A4 01 00 43 12");
    const Bytes emptyDomains = hex("AD 00 00 00 00 00");
    // The count of 2 after the ID matches the two commands appended, and 11x00 fills the eleven
    // bytes between the count and the first command: 1 + 4 + 11 + 5 + 6 = 27 bytes in all.
    const Bytes package = cat(cat(hex("3A 02 00 00 00 11x00"), g6), emptyDomains);
    // The golden fixtures of the codec tests, with the peer they are read from.
    commandSeed("login-abc", 0x10, hex("01 10 00 00 03 61 62 63"));
    // This seed and the next hold the same path, a slash and U+00E9, in UTF-16 with a terminator,
    // behind a byte length of 6. Here the length and the units are big-endian (00 06, 00 2F), in
    // the next one little-endian (06 00, 2F 00).
    commandSeed("getdir-mac", 0x10, hex("04 00 06 00 2F 00 E9 00 00"));
    commandSeed("getdir-windows", 0x05, hex("04 06 00 2F 00 E9 00 00 00"));
    commandSeed("answer-osversion", 0x10, g3);
    // The same bytes are stored under two OS bytes, so the two seeds differ only in how the peer
    // makes the decoder read them.
    commandSeed("answer-failure-mac", 0x10, g4);
    commandSeed("answer-failure-windows", 0x05, g4);
    commandSeed("driveinfo-letter", 0x05, g6);
    commandSeed("driveinfo-volumes", 0x10, hex("A4 01 00 00 11 00 06 00 56 00 31 00 00 00 04 00 2F 00 00"));
    commandSeed("domainfolders", 0x10, hex("AD 0E 00 00 00 01 0F F0 00 00 00 00 00 06 00 2F 00 64 00 00"));
    commandSeed("attributes", 0x10, hex("37 20 00 00 00 01 C0 73 85 C8 9D C0 00 01 C0 73 85 C8 9D C0 00 01 C0 73 "
                                        "85 C8 9D C0 00 00 00 00 06 00 2F 00 61 00 00"));
    // After the ID come four big-endian numbers, 5, 2, 1 and 3; the last is the length of the data
    // bytes AA BB CC.
    commandSeed("filedata", 0x10, hex("0C 00 00 00 05 00 00 00 02 00 00 00 01 00 00 00 03 AA BB CC"));
    commandSeed("xmlpacket", 0x10, hex("39 00 00 00 04 3C 61 2F 3E"));
    commandSeed("package", 0x05, package);
    commandSeed("uploaderror", 0x10, hex("A9 00 00 00 01 00 00 00 70 00 00 00 02 45 72 72 53 74 72 00 00 00 04 00 "
                                         "7A 00 00"));
    // Classes the fixtures leave out, as this side encodes them.
    {
        zem::DirectoryInfo c;
        // A size of 5,000,000,000 is above the 32-bit limit of 4,294,967,295, so the upper half of
        // the size is not zero.
        c.addDirectoryItem({0x10, 1, 2, 3, 5'000'000'000ull, "folder"});
        c.addDirectoryItem({0x80, 4, 5, 6, 7, "file.txt"});
        c.setFreeSpaceSize(123456789012ull);
        commandSeed("directoryinfo", 0x10, encoded(c));
    }
    {
        zem::DownloadMultipleFile c;
        c.setMultiSessionID(77);
        c.addFile("/src/a", 1, "/dst/a");
        c.addFile("/src/b", 2, "/dst/b");
        commandSeed("downloadmultiple", 0x10, encoded(c));
    }
    {
        zem::UploadMultipleFileConfirm c;
        c.setMultiSessionID(78);
        c.setAllFilesSize(5'000'000'000ull);
        c.setLargeFilesCount(1);
        c.addFile("D:\\big.iso", 4);
        commandSeed("uploadconfirm", 0x10, encoded(c));
    }
    {
        zem::RenameFile c;
        c.setSessionFileID(9);
        c.setOriginalFilePath("/a/old");
        c.setNewFilePath("/a/new");
        commandSeed("rename", 0x10, encoded(c));
    }
    {
        zem::FileTransferFail c;
        c.setSessionFileID(11);
        c.setErrorCode(5);
        // The same tag as in the failure fixtures above, where 45 72 72 53 74 72 spells ErrStr.
        c.setTag(zem::tagFromText("ErrStr"));
        c.setErrorString("Access denied");
        commandSeed("transferfail", 0x10, encoded(c));
    }
    {
        zem::UploadMultiFileConfirmation c;
        c.setFlags(0, 1, 0, 1);
        c.setSessionID(6);
        c.addExistFileID(9);
        commandSeed("uploadconfirmation", 0x10, encoded(c));
    }
    {
        zem::ResponseDownloadMultiFileZeroLength c;
        c.setSessionID(5);
        c.addFileID(7);
        c.addFileID(8);
        commandSeed("zerolength", 0x10, encoded(c));
    }
    {
        zem::DomainFolders c;
        c.setDesktop("/home/u/Desktop");
        c.setDocument("/home/u/Documents");
        c.setMiscInfoFile("/tmp/misc.xml");
        commandSeed("domainfolders-full", 0x10, encoded(c));
    }

    // Packages: the fixture, and one of file-data chunks as this side would build it.
    seed("package", "drive-domains", cat(Bytes{0x05}, Bytes(package.begin() + 1, package.end())));
    {
        // This side never sends a package: its bytes are put together here.
        Bytes b{zem::cmd::kMultipleFilePackage, 3, 0, 0, 0};
        // The ID and the count take five bytes; eleven zeros bring the head to 16 before the first
        // inner command.
        b.resize(b.size() + 11, 0);
        // The bound is the 3 written into the package's count and into each chunk's total count;
        // all three have to change together.
        for (uint32_t i = 0; i < 3; ++i) {
            zem::UploadFileData c;
            c.setSessionFileID(5);
            c.setTotalCount(3);
            c.setCurrentCountIndex(i);
            // Chunk 0 holds eight 'a', chunk 1 eight 'b' and chunk 2 eight 'c', so a mixed-up
            // chunk shows in the data.
            c.setFileData(Bytes(8, uint8_t('a' + i)));
            const Bytes inner = encoded(c);
            b.insert(b.end(), inner.begin(), inner.end());
        }
        // The package ID is dropped and the OS byte takes its place: the package target reads the
        // OS from the first byte and then writes the ID over it.
        seed("package", "filedata-mac", cat(Bytes{0x10}, Bytes(b.begin() + 1, b.end())));
    }

    // Link packets: a whole command and its closing packet, and a command in three chunks
    // arriving 2, 0, 1 (the header's data length decides, so the payloads stay short).
    {
        zem::PacketCounters counters;
        Bytes input{0x10};
        for (const Bytes& payload : zem::wrappedCommandData(hex("01 10 00 00 03 61 62 63"), counters)) {
            const auto header = zem::PacketHeader::readFrom(payload.data());
            // A payload may be longer than what it carries. Only the header and the data length it
            // states are kept, which makes a small seed that still parses the same.
            const size_t used = zem::kPacketHeaderSize + header.dataLength;
            // The length prefix is 16 bits wide, which is enough because even a full payload is
            // 65,516 bytes.
            putU16(input, uint16_t(used));
            input.insert(input.end(), payload.begin(), payload.begin() + ptrdiff_t(used));
        }
        seed("reassembly", "login-one-packet", input);
    }
    {
        // Joined in index order, the chunks are the eight bytes of the login command used above,
        // 01 10 00 00 03 61 62 63.
        const Bytes chunks[3] = {hex("01 10 00"), hex("00 03"), hex("61 62 63")};
        Bytes input{0x10};
        uint32_t counter = 1;
        // The last chunk comes first and chunk 1 comes last, so the command cannot be complete
        // before the third payload.
        for (uint32_t index : {2u, 0u, 1u}) {
            uint8_t head[zem::kPacketHeaderSize];
            // The counter runs 1, 2, 3 in order of arrival while the index runs 2, 0, 1. The 7 and
            // the chunk count of 3 are the same in all three headers, which is what ties them
            // together.
            zem::PacketHeader{counter++, 7, index, 3, uint32_t(chunks[index].size())}.writeTo(head);
            putU16(input, uint16_t(sizeof head + chunks[index].size()));
            input.insert(input.end(), head, head + sizeof head);
            input.insert(input.end(), chunks[index].begin(), chunks[index].end());
        }
        // One more payload follows, an all-zero header without data, so the input goes on after
        // the command is complete.
        putU16(input, zem::kPacketHeaderSize);
        input.insert(input.end(), zem::kPacketHeaderSize, 0);
        seed("reassembly", "login-three-chunks", input);
    }
}

}  // namespace

#include "model/link_string.hpp"
#include "model/remote_item.hpp"

namespace {

void modelSeeds() {
    // UTF-8 with a two-byte character, U+00E9, and a three-byte one, U+20AC. A hex escape swallows
    // every hex digit after it, so the character next to an escape must not be 0-9 or a-f unless
    // the literal is split.
    const std::string name = "/Users/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.txt";
    seed("link_string", "big-endian", cat(Bytes{0x01}, zem::stringToUTF16BigEndianData(name)));
    seed("link_string", "little-endian", cat(Bytes{0x00}, zem::stringToUTF16LittleEndianData(name)));
    // FF FE is the byte order mark of little-endian UTF-16, so it has to stand before
    // little-endian data.
    seed("link_string", "with-bom", cat(Bytes{0x02}, cat(hex("FF FE"), zem::stringToUTF16LittleEndianData(name))));
    seed("link_string", "hex-text", cat(Bytes{0x04}, bytesOf(zem::stringToLittleEndianUnicodeHexString(name))));
    seed("link_string", "plain-text", cat(Bytes{0x06}, bytesOf(name)));

    Bytes records;
    // Two records, because the record target compares the first two of a listing only when there
    // are at least two. The second adds a size above 32 bits and a non-ASCII name.
    for (const auto& f : {zem::DirectoryRecordFields{0x10, 1000000000, 1000000001, 1000000002, 0, "folder"},
                          zem::DirectoryRecordFields{0x21, 1, 2, 3, 5'000'000'000ull, "file \xC3\xA9.txt"}}) {
        const auto r = zem::encodeDirectoryRecord(f);
        if (!r) std::exit(1);
        records.insert(records.end(), r->begin(), r->end());
    }
    // The same records go out under two OS bytes, so both ways of reading them start from
    // well-formed input.
    seed("remote_record", "listing-mac", cat(Bytes{0x10}, records));
    seed("remote_record", "listing-windows", cat(Bytes{0x05}, records));
    // A promised-file record from a Linux peer names a full path.
    const auto promised = zem::encodeDirectoryRecord({0x80, 1, 2, 3, 42, "/home/u/file.txt"});
    if (!promised) std::exit(1);
    seed("remote_record", "promised-linux", cat(Bytes{0x20}, *promised));

    auto folder = zem::ZEMRemoteFileWrapper::fromPath("/Users/u/Documents", true, false);
    // The name holds an ampersand and angle brackets, which the pasteboard XML has to escape and
    // restore.
    auto file = zem::ZEMRemoteFileWrapper::fromPath("C:\\Temp\\a & <b>.txt", false, true);
    // This is a copy, so the changes below reach the item only through setFileAttributes.
    zem::FileAttributes attributes = file.fileAttributes();
    attributes.size = 42;
    attributes.modificationDate = zem::unixSecondsFromPeer(1000000000);
    file.setFileAttributes(attributes);
    file.setIsHidden(true);
    // No selector or OS byte here: the pasteboard target takes its whole input as the XML.
    seed("pasteboard", "two-items", bytesOf(zem::remoteItemsToPasteboardXml({folder, file})));
}

}  // namespace

// ---- devices

#include "platform/cable/cable_wire.hpp"

namespace {

void deviceSeeds() {
    // Speed status: both ends at high speed; device info with the version bytes of IC 1.
    Bytes speed(64, 0);
    speed[21] = 0x20;
    speed[22] = 0x11;
    seed("chip_reply", "speed-status", speed);
    Bytes info(36, 0);
    // Fills bytes 6 to 11 with 0, 1, 0, 1, 0, 1.
    for (size_t i = 0; i < 6; ++i) info[6 + i] = uint8_t(i % 2 ? 1 : 0);
    seed("chip_reply", "device-info", info);
    // SCSI sense data in the fixed format: sense key 9 in byte 2, additional code 0x90 in byte 12,
    // and an additional length of 0x0A that makes 8 + 10 = 18 bytes.
    seed("chip_reply", "sense-resend", hex("70 00 09 00 00 00 00 0A 00 00 00 00 90 00 00 00 00 00"));

    namespace wire = plat::cable::wire;
    wire::Writer w;
    wire::encodeFault(w, plat::cable::faultOn(1, 0xD9, 0x31, plat::cable::FaultAction::Sense, 2));
    // The writer appends in call order and the values follow one another in the body, so a reader
    // has to ask for them in this same order.
    w.device(plat::CableDevice{"cable:0:1", "Link Cable", "sr0", "sg2", 0x2B4C, 0x7351});
    w.str("/tmp/cable.sock").u64(123456789).bytes(Bytes(16, 0xAB)).u16(3);
    seed("cable_wire", "reader-script", cat(Bytes{0x00}, w.body()));
    wire::Writer hello;
    hello.u8(uint8_t(wire::Msg::Hello)).u8(uint8_t(wire::Role::Channel)).str("cable:0:1");
    Bytes frame{0xFF};
    // The length covers the message body alone, not itself or the 0xFF in front.
    putU32(frame, uint32_t(hello.body().size()));
    seed("cable_wire", "hello-frame", cat(frame, hello.body()));

    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg2";
    // The zero bytes are added as one-character strings, because a zero inside a literal would end
    // it when it is turned into a string. Each field ends with one, the last included.
    const std::string add = "add@" + devpath + std::string(1, '\0') + "ACTION=add" + std::string(1, '\0') +
                            "DEVPATH=" + devpath + std::string(1, '\0') + "SUBSYSTEM=scsi_generic" +
                            std::string(1, '\0') + "DEVNAME=sg2" + std::string(1, '\0') + "SEQNUM=4711" +
                            std::string(1, '\0');
    seed("uevent", "add-sg", bytesOf(add));
    std::string remove = add;
    // Two places match, the "add@" at the start and "ACTION=add". Searching on from pos + 1 cannot
    // loop, since "remove" does not contain "add".
    for (auto pos = remove.find("add"); pos != std::string::npos; pos = remove.find("add", pos + 1))
        remove.replace(pos, 3, "remove");
    seed("uevent", "remove-sg", bytesOf(remove));

    // The \\040 reaches the text as \040, the octal escape mountinfo uses for a space in a path.
    // The second entry has device 11:0 and source /dev/sr0, the pair the mountinfo target looks
    // up.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "35 22 11:0 / /media/u/LINK\\040CABLE ro,nosuid,nodev shared:20 - iso9660 /dev/sr0 ro,uid=1000\n"
        "36 22 0:45 / /run/user/1000 rw,nosuid,nodev - tmpfs tmpfs rw,size=1024k\n";
    // The first byte is the target's selector; 0 parses the text as a whole table.
    seed("mountinfo", "table", cat(Bytes{0x00}, bytesOf(mountinfo)));
    seed("mountinfo", "line", cat(Bytes{0x01}, bytesOf(mountinfo.substr(mountinfo.find('\n') + 1, 97))));
    // Selector 2 runs the small sysfs parsers, all of them on the same text. The newline is kept
    // because sysfs values end with one.
    seed("mountinfo", "sysfs-id", cat(Bytes{0x02}, bytesOf("0x2b4c\n")));
    seed("mountinfo", "sysfs-dev", cat(Bytes{0x02}, bytesOf("11:0\n")));
}

}  // namespace

// ---- files

#include "platform/core/plist.hpp"

namespace {

void plistSeeds() {
    namespace pl = plat::plist;
    // One value of each kind: string, integer, real, boolean, data, date and array, inside a
    // dictionary. The path with "&amp;" is text that already looks escaped, so its ampersand must
    // be escaped again to survive the way through XML.
    pl::Dict info{{"CFBundleIdentifier", pl::Value("org.linkdesk.daemon")},
                  {"OSVersion", pl::Value(int64_t{16})},
                  {"Ratio", pl::Value(0.5)},
                  {"Enabled", pl::Value(true)},
                  {"Blob", pl::Value(pl::Data{0, 1, 2, 0xFF})},
                  {"When", pl::Value(pl::Date{std::chrono::system_clock::time_point(std::chrono::seconds(1000000000))})},
                  {"Paths", pl::Value(pl::Array{pl::Value("/a"), pl::Value("/b &amp; <c>")})}};
    seed("plist", "info", bytesOf(pl::toXml(pl::Value(info))));
    seed("plist", "string", bytesOf(pl::toXml(pl::Value("text"))));
}

}  // namespace

#include "archive/block_codec.hpp"

namespace {

// Lays out an encoded block behind a 0x00 byte: original size, status, then either the raw bytes
// or the counts and the two streams. The fixed part takes 7 bytes for a raw block and 24 for a
// coded one.
Bytes codedInput(const Bytes& block) {
    const packvault::CodedBlock r = packvault::encodeBlock(block);
    Bytes b{0x00};
    putU32(b, uint32_t(block.size()));
    putU16(b, r.status);
    if (r.isRaw()) return cat(b, r.raw);
    putU32(b, r.symbolCount);
    putU32(b, r.literalCount);
    putU32(b, r.transformIndex);
    b.push_back(r.topRank);
    // Only the literal stream needs a length; the rank stream is whatever follows it to the end of
    // the input.
    putU32(b, uint32_t(r.literalStream.size()));
    return cat(cat(b, r.literalStream), r.rankStream);
}

void compressorSeeds() {
    seed("block_decode", "coded-text", codedInput(text(3000, 1)));
    Bytes runs = text(1500, 2);
    // A run of 400 equal bytes in the middle of the text, which makes a block of 1900 bytes.
    runs.insert(runs.begin() + 500, 400, 'z');
    seed("block_decode", "coded-runs", codedInput(runs));
    Bytes pcm;
    for (int i = 0; i < 1200; ++i) {
        // A sawtooth of 50 samples per period, from -8000 up to 7680 in steps of 320. The product
        // comes before the division, because an integer quotient taken first would be only -1 or
        // 0.
        const int16_t s = int16_t(8000 * ((i % 50) - 25) / 25);
        // Low byte first, as 16-bit PCM is commonly stored: -8000 is 0xE0C0 and becomes C0 E0.
        pcm.push_back(uint8_t(s));
        pcm.push_back(uint8_t(s >> 8));
    }
    seed("block_decode", "coded-pcm", codedInput(pcm));
    seed("block_decode", "raw-short", codedInput(text(40, 3)));
    // With 0x01 or 0x03 in front, plain text follows directly instead of the fields codedInput
    // writes.
    seed("block_decode", "roundtrip-text", cat(Bytes{0x01}, text(700, 4)));
    seed("block_decode", "roundtrip-nosort", cat(Bytes{0x03}, text(300, 5)));
}

}  // namespace

#include <sys/stat.h>
#include <sys/time.h>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine.hpp"

namespace {

Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders too, so a nested path such as src/dir/c needs no preparation.
void writeAll(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(p.c_str(), times);
}

void engineSeeds() {
    // Records of one extent: a compressed (coded), a raw and a store record under "pw".
    {
        packvault::KeyContext key("pw");
        // The store record below is made with this key, so preparing it has to succeed first.
        if (!key.prepare()) std::exit(1);
        auto store = packvault::makeStoreRecord(bytesOf("store record"), key);
        if (!store.ok()) std::exit(1);
        seed("block_record", "coded-raw-store",
             cat(cat(packvault::makeCompressedRecord(text(1500, 6), "pw"), packvault::makeCompressedRecord(bytesOf("0123456789"), "pw")),
                 *store));
    }

    // The process ID keeps runs at the same time apart. The folder is cleared first because a run
    // that exits early does not reach the removal at the end.
    const fs::path work = fs::temp_directory_path() / ("linkdesk-seeds-" + std::to_string(::getpid()));
    fs::remove_all(work);
    packvault::Engine engine(packvault::EngineOptions{work / "config", 1});
    const fs::path src = work / "src";
    writeAll(src / "a", text(1800, 7));
    writeAll(src / "b", bytesOf("short"));
    writeAll(src / "dir" / "c", text(200, 8));
    // One engine builds both archives; the mode is written to its registry before the first file
    // is added, so it holds for the whole archive.
    for (bool compress : {true, false}) {
        (void)engine.registry().writeText(packvault::kModeKey, packvault::kModeValue, compress ? "1" : "0");
        const fs::path archive = work / (compress ? "compressed.qrz" : "store.qrz");
        auto add = [&](const fs::path& from, const std::string& name) {
            packvault::AddRequest request{archive, from, name, "pw", {}};
            if (engine.addFile(request, nullptr) != 0) {
                std::fprintf(stderr, "cannot add %s\n", name.c_str());
                std::exit(1);
            }
        };
        add(src / "a", "a");
        add(src / "dir", "dir");
        // Added last and deleted right after, so the archive that is read back has been through a
        // deletion and not only through additions.
        add(src / "b", "b");
        (void)engine.deleteFile(archive, "b");
        seed("archive_walk", compress ? "compressed" : "store", readAll(archive));
    }
    // A version 1 archive as older writers made it: one raw record of "0123456789".
    {
        namespace format = packvault::format;
        format::ArchiveHeader header;
        header.version = 1;
        header.entryCount = 1;
        Bytes v1 = format::encodeHeader(header);
        // 24 is the length of the record below and 10 that of its content; both must follow if the
        // record changes. 0x81A4 is the mode of a regular file with permissions 0644.
        v1 = cat(v1, format::encodeEntry(format::EntryHeader{"a", 1000, 0x81A4, 24, 10, 1, 0}, 1));
        // 14 bytes of head, ending in the length 0a 00 00 00, and then the ten content bytes: 24
        // in all.
        v1 = cat(v1, Bytes{0x2a, 0, 0, 0, 0xfb, 0xfb, 0xc3, 0xc2, 0x00, 0x80, 0x0a, 0, 0, 0, 0x40, 0x46, 0x42, 0x44,
                           0x44, 0x42, 0x46, 0x40, 0x48, 0x4e});
        seed("archive_walk", "version1", v1);
    }
    fs::remove_all(work);
}

}  // namespace

#include "archive/library/file_tree_xml.hpp"

namespace {

void librarySeeds() {
    packvault::CFileTreeXML list;
    list.EnsureRoot();
    // Both attributes are stored scrambled, so the values go through the matching function before
    // they are set.
    list.SetPT(packvault::CFileTreeXML::ScramblePTText("1234"));
    list.SetET(packvault::CFileTreeXML::ScrambleETText("pw"));
    // Folders (D) and files (N) under one parent share a single run of numbers: D1 and N2 at the
    // top, N1 and D2 inside D1.
    list.SetAttribute("D1", "Name", "docs");
    list.SetAttribute("D1/N1", "Name", "a.txt");
    list.SetText("D1/N1", "size <1 & 2> \"q\"");
    list.SetAttribute("D1/D2", "Name", "inner");
    list.SetAttribute("N2", "Name", "b.bin");
    // Stored as plain text, without the key: the list file target applies the XOR itself.
    const std::string text = list.Serialize();
    seed("list_file", "tree", bytesOf(text));
    seed("xml_message", "tree", bytesOf(text));
    // The second Param has no Dst, so a missing element is covered as well.
    seed("xml_message", "params",
         bytesOf("<QORMSG><Param><Src>/home/u/docs</Src><Dst>docs</Dst></Param><Param><Src>/b</Src></Param></QORMSG>"));
    seed("xml_message", "list-lines",
         bytesOf("<QORMSG> <Line><FN>a</FN><TS>1000</TS><OS>10</OS><CS>73</CS></Line> </QORMSG>"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the seed functions, which build their paths from it. If one of them exits
    // with status 1, the seeds already written stay.
    gRoot = argv[1];
    protocolSeeds();
    modelSeeds();
    deviceSeeds();
    plistSeeds();
    compressorSeeds();
    engineSeeds();
    librarySeeds();
    return 0;
}
