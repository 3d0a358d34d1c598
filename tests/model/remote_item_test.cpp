/*
 * Builds peer records byte by byte and checks the items decoded from them, then follows such items
 * through copying, pasteboard XML, renaming and folder listing. The listing decoder and the
 * promised-file decoder take the same layout from record() but read its numbers differently, so
 * each has its own tests. FakeService answers for the daemon and FakeUI for the application; both
 * keep what they were asked, which lets a test prove that no call was made. Volume and drive items
 * come last, with their own rules for equality and coding.
 */
#include "model/remote_item.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "model/link_string.hpp"
#include "../platform/test_dir.hpp"

namespace zem {
namespace {

using Bytes = std::vector<uint8_t>;
// One OS byte from each family, used wherever a test needs a peer of that kind.
constexpr uint8_t kWindows = 0x07, kMac = 0x15, kLinux = 0x21;

// One 552-byte record with its words in the given order and a raw name field.
Bytes record(ByteOrder order, std::initializer_list<std::pair<size_t, uint32_t>> words, const Bytes& name,
             std::optional<uint32_t> nameLength = std::nullopt) {
    // Zero filling gives every word a test leaves out the value 0, and ends a short name with zero
    // bytes.
    Bytes r(kRemoteRecordSize, 0);
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
            // Byte i counts from the low end of v, so big-endian mirrors the offset: for v = 12
            // the byte 0x0C lands at off + 3, and in little-endian at off.
            r[off + (order == ByteOrder::little ? i : 3 - i)] = b;
        }
    };
    for (auto [off, v] : words) put(off, v);
    // The length counts bytes, not UTF-16 units. Passing nameLength makes the record claim a
    // length that differs from the name it carries.
    put(36, nameLength.value_or(static_cast<uint32_t>(name.size())));
    // The copy has no bound of its own, so a name must not be longer than the name field.
    std::copy(name.begin(), name.end(), r.begin() + kRemoteRecordNameOffset);
    return r;
}

// The text is taken as UTF-8, and each byte order has its own conversion; neither the test names
// nor their expected lengths include a terminator.
Bytes nameIn(const char* text, ByteOrder order) {
    return order == ByteOrder::big ? stringToUTF16BigEndianData(text) : stringToUTF16LittleEndianData(text);
}

TEST(DirectoryRecord, DecodesAttributesTimesAndName) {
    struct Case {
        const char* label;
        uint8_t os;
        uint32_t attributes;
        FileType type;
        bool hidden, readOnly, system;
    };
    // Each row sets attribute bits and names the flags they must turn on. 0x10010 has both the
    // directory bit 0x10 and the link bit 0x10000, which settles which of them decides the type.
    const Case cases[] = {
        {"folder from Windows", kWindows, 0x10, FileType::directory, false, false, false},
        {"directory bit wins over link bit", kWindows, 0x10010, FileType::directory, false, false, false},
        {"link", kMac, 0x10000, FileType::symbolicLink, false, false, false},
        {"read-only hidden system file", kLinux, 0x7, FileType::regular, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ByteOrder order = byteOrderForOS(c.os);
        // The words at 4 and 8 are the low and high halves of the creation time, so 100 and 1 give
        // 2^32 + 100. Access and modification times leave their high halves at 0.
        const Bytes r = record(order, {{0, c.attributes}, {4, 100}, {8, 1}, {12, 200}, {20, 300}}, nameIn("n\xC3\xA4me", order));
        auto w = ZEMRemoteFileWrapper::fromRemoteListData(r, c.os);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->fileAttributes().type, c.type);
        EXPECT_EQ(w->isHidden(), c.hidden);
        EXPECT_EQ(w->isReadOnly(), c.readOnly);
        // Asks just whether the decoder filled this optional in, not which value it chose.
        EXPECT_EQ(w->fileAttributes().appendOnly.has_value(), true);
        EXPECT_EQ(w->isSystemFile(), c.system);
        EXPECT_EQ(w->filename(), "n\xC3\xA4me");
        // A listing record carries a bare name, so the path stays empty until a parent folder
        // takes the item in.
        EXPECT_EQ(w->fullPath(), "");
        EXPECT_EQ(w->creationDate()->time_since_epoch().count(), (int64_t{1} << 32) + 100);
        EXPECT_EQ(w->lastAccessDate()->time_since_epoch().count(), 200);
        EXPECT_EQ(w->lastModificationDate()->time_since_epoch().count(), 300);
        // A folder reports no size at all, rather than the 0 that its size words hold.
        EXPECT_EQ(w->wlFileSize().has_value(), c.type != FileType::directory);
    }
}

TEST(DirectoryRecord, SizeWordOrderDependsOnThePeer) {
    // The size words hold 1 and 2. A Mac peer puts the high half first, giving 2^32 + 2; the
    // others put the low half first, giving 2 * 2^32 + 1. This is separate from the byte order
    // inside each word, which record() has already followed.
    for (auto [os, expected] : {std::pair{kMac, (uint64_t{1} << 32) + 2}, std::pair{kWindows, (uint64_t{2} << 32) + 1},
                                std::pair{kLinux, (uint64_t{2} << 32) + 1}}) {
        SCOPED_TRACE(int(os));
        const Bytes r = record(byteOrderForOS(os), {{28, 1}, {32, 2}}, {});
        EXPECT_EQ(ZEMRemoteFileWrapper::fromRemoteListData(r, os)->fileAttributes().size, expected);
    }
}

TEST(DirectoryRecord, WhatThisSideWritesReadsBackAsFromAMacPeer) {
    // A size above 32 bits with unlike halves, 1 and 5, would expose halves written in the wrong
    // order.
    const DirectoryRecordFields fields{fileattr::kNormal, 1'000'000'000, 1'100'000'000, 1'200'000'000,
                                       (uint64_t{1} << 32) + 5, "a.txt"};
    auto bytes = encodeDirectoryRecord(fields);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kRemoteRecordSize);
    // Bytes 28 to 39 are the high half 1, the low half 5 and the name length 12, each big-endian.
    // The length counts the terminator: five units and one more, at two bytes each.
    EXPECT_EQ((Bytes(bytes->begin() + 28, bytes->begin() + 40)), (Bytes{0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 12}));
    auto w = ZEMRemoteFileWrapper::fromRemoteListData(*bytes, 0x10);
    ASSERT_TRUE(w);
    // The terminator counted in the length must not turn up in the decoded name.
    EXPECT_EQ(w->filename(), "a.txt");
    EXPECT_EQ(w->fileAttributes().size, fields.size);
    EXPECT_EQ(w->lastModificationDate()->time_since_epoch().count(), 1'200'000'000);
    // 256 units do not fit the field with their terminator; 255 do.
    EXPECT_FALSE(encodeDirectoryRecord({0, 0, 0, 0, 0, std::string(256, 'x')}));
    // With the terminator, 255 units take 512 bytes, which is exactly the name field.
    EXPECT_TRUE(encodeDirectoryRecord({0, 0, 0, 0, 0, std::string(255, 'x')}));
}

TEST(DirectoryRecord, HostileNameLengthIsClampedToTheFieldAndTheBytesPresent) {
    Bytes block = record(ByteOrder::little, {}, nameIn("first", ByteOrder::little));
    // The field is full of 'A' with no terminator and the length claims 65535 bytes, so nothing
    // but the clamp can stop the reader at the end of the record.
    Bytes last = record(ByteOrder::little, {}, Bytes(kRemoteRecordNameField, 'A'), 0xFFFF);
    block.insert(block.end(), last.begin(), last.end());
    // An exact-size buffer: any read past the last record is caught under ASan.
    auto heap = std::make_unique<uint8_t[]>(block.size());
    // The block goes in as pointer and length, so the decoder has to derive the record count from
    // the size alone.
    std::memcpy(heap.get(), block.data(), block.size());
    auto items = wrappersFromDirectoryRecords({heap.get(), block.size()}, kWindows);
    // Must stop the test on a wrong count, because the next lines index both items.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].filename(), "first");
    EXPECT_EQ(items[1].filename().size(), 256u * 3);  // 256 units of U+4141, three UTF-8 bytes each

    // A record cut short after the name length: the name is what arrived.
    const Bytes cut(block.begin() + kRemoteRecordSize, block.begin() + kRemoteRecordSize + 44);
    // The 44 bytes are 40 of header and 4 of name, so the claimed 65535 shrinks to two units of
    // U+4141.
    auto partial = ZEMRemoteFileWrapper::fromRemoteListData(cut, kWindows);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->filename(), "\xE4\x85\x81\xE4\x85\x81");
    // The name length ends at byte 40, so a record of 39 bytes can't be read and gives no item,
    // unlike one whose name alone is cut.
    EXPECT_FALSE(ZEMRemoteFileWrapper::fromRemoteListData(Bytes(39, 0), kWindows));
    // A trailing partial record of a block is dropped.
    EXPECT_EQ(wrappersFromDirectoryRecords(cut, kWindows).size(), 0u);
}

TEST(PromisedFileRecord, DecodesThePathByThePeersFamily) {
    struct Case {
        const char* label;
        uint8_t os;
        Bytes name;
        const char* fullPath;
        const char* filename;
    };
    // Doubled separators collapse for a Mac peer, and backslashes become slashes. A Mac name
    // without any backslash is taken as big-endian, although the numbers of the same record remain
    // little-endian. Windows paths keep their backslashes.
    const Case cases[] = {
        {"Mac, backslashes, little-endian", kMac, stringToUTF16LittleEndianData("\\Users\\a\\\\b.txt"), "/Users/a/b.txt", "b.txt"},
        {"Mac without backslash reads big-endian", kMac, stringToUTF16BigEndianData("/Users/a/c.txt"), "/Users/a/c.txt", "c.txt"},
        {"Linux", kLinux, stringToUTF16LittleEndianData("/sdcard/x.jpg"), "/sdcard/x.jpg", "x.jpg"},
        {"Windows", kWindows, stringToUTF16LittleEndianData("C:\\x\\y.txt"), "C:\\x\\y.txt", "y.txt"},
        {"Windows, no separator", kWindows, stringToUTF16LittleEndianData("y.txt"), "y.txt", "y.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Host-order (little-endian) 64-bit numbers, never swapped, whatever the peer.
        const Bytes r = record(ByteOrder::little, {{0, 0x10}, {4, 7}, {28, 9}, {32, 1}}, c.name);
        // Unlike a listing record, this one carries a whole path, from which the filename is cut.
        auto w = ZEMRemoteFileWrapper::fromRemoteSRVListData(r, c.os);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->fullPath(), c.fullPath);
        EXPECT_EQ(w->filename(), c.filename);
        EXPECT_TRUE(w->isDirectory());
        EXPECT_EQ(w->creationDate()->time_since_epoch().count(), 7);
        // The low half comes first for the Mac rows too, so 9 and 1 give 2^32 + 9; the listing
        // decoder would take those halves the other way round for a Mac peer.
        EXPECT_EQ(w->fileAttributes().size, (uint64_t{1} << 32) + 9);
    }
}

TEST(RemoteFileWrapper, PeerTimesBeyondTheClockSaturate) {
    // Both halves of the creation time are all ones, a 64-bit value that would turn into -1 if it
    // were simply taken as signed.
    const Bytes r = record(ByteOrder::little, {{4, 0xFFFFFFFF}, {8, 0xFFFFFFFF}}, {});
    auto w = ZEMRemoteFileWrapper::fromRemoteListData(r, kWindows);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->creationDate()->time_since_epoch().count(), INT64_MAX);
    // The system clock counts in finer steps than seconds, so multiplying INT64_MAX seconds up
    // would overflow; the conversion stops at the clock's own limit instead.
    EXPECT_EQ(toSystemTime(*w->creationDate()), std::chrono::system_clock::time_point::max());
    // The same holds at the negative end, while the five seconds below pass through unchanged.
    EXPECT_EQ(toSystemTime(UnixSeconds{std::chrono::seconds{-INT64_MAX}}), std::chrono::system_clock::time_point::min());
    EXPECT_EQ(toSystemTime(UnixSeconds{std::chrono::seconds{5}}).time_since_epoch(), std::chrono::seconds{5});
}

TEST(RemoteFileWrapper, IdentityOrderAndCopy) {
    // After the path come two flags: whether the item is a folder, and whether the path is in
    // Windows style.
    ZEMRemoteFileWrapper a = ZEMRemoteFileWrapper::fromPath("D:\\x\\a.txt", false, true);
    ZEMRemoteFileWrapper b = a;
    // Changes the name of this copy alone, without a daemon, and leaves the path as it was.
    b.setFilenameLocally("other");
    EXPECT_EQ(a.filename(), "a.txt");
    // The names now differ and the items are still equal, so the name takes no part in equality.
    // The hash has to agree, or equal items would be missed in a hashed container.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ZEMRemoteFileWrapper>{}(a), std::hash<ZEMRemoteFileWrapper>{}(b));
    EXPECT_EQ(a.description(), "[ZEMRemoteFileWrapper] a.txt = D:\\x\\a.txt");

    // Runs of digits compare as numbers: 2 comes before 10, although the character '1' sorts
    // before '2'.
    EXPECT_LT(naturalCompare("file2", "file10"), 0);
    EXPECT_GT(naturalCompare("file10", "file9"), 0);
    EXPECT_EQ(naturalCompare("a", "A"), 0);
    // Case is ignored beyond ASCII as well, here for the umlaut in both forms.
    EXPECT_EQ(naturalCompare("\xC3\x84pfel", "\xC3\xA4PFEL"), 0);
    EXPECT_LT(naturalCompare("file", "file1"), 0);
    // Leading zeros don't count, so 007 and 7 are the same number.
    EXPECT_EQ(naturalCompare("x007", "x7"), 0);
    // These numbers are too large for 64 bits, so the comparison must not depend on their fitting
    // an integer type.
    EXPECT_LT(naturalCompare("x99999999999999999999999", "x100000000000000000000000"), 0);

    auto parent = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath("/p", true, false));
    // Taking the child in builds its path from the parent's: "/p" and "c" become "/p/c".
    parent->receiveDirectoryContents({ZEMRemoteFileWrapper::fromPath("c", false, false)}, false);
    // Copying leaves the tree behind in both directions: a copied parent has no children, and a
    // copied child keeps its path but has no parent. The original links stay intact.
    ZEMRemoteFileWrapper copy = *parent;
    EXPECT_FALSE(copy.children());
    ZEMRemoteFileWrapper child = *parent->children()->front();
    EXPECT_EQ(child.fullPath(), "/p/c");
    EXPECT_EQ(child.parent(), nullptr);
    EXPECT_EQ(parent->children()->front()->parent(), parent);
}

TEST(RemoteFileWrapper, CodingKeepsFieldsButNotTheTree) {
    ZEMRemoteFileWrapper w = ZEMRemoteFileWrapper::fromPath("D:\\dir", true, true);
    w.setIsHidden(true);
    w.setLastAccessDate(UnixSeconds{std::chrono::seconds{1234}});
    // Starting from the item's present attributes keeps the fields that aren't changed here when
    // the whole set is put back.
    FileAttributes a = w.fileAttributes();
    a.appendOnly = true;
    a.ownerAccountName = "root";
    // A time before 1970 and the largest unsigned size test the ends of the coding: the first
    // needs a sign, and the second doesn't fit a signed 64-bit integer.
    a.creationDate = UnixSeconds{std::chrono::seconds{-5}};
    a.size = UINT64_MAX;
    w.setFileAttributes(a);
    auto shared = std::make_shared<ZEMRemoteFileWrapper>(w);
    shared->receiveDirectoryContents({ZEMRemoteFileWrapper::fromPath("c", false, false)}, true);

    // The default item goes along to show that a date which was never set comes back absent, not
    // as zero.
    auto items = remoteItemsFromPasteboardXml(remoteItemsToPasteboardXml({*shared, ZEMRemoteFileWrapper()}));
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 2u);
    const auto& back = (*items)[0];
    EXPECT_EQ(back.fullPath(), "D:\\dir");
    EXPECT_EQ(back.filename(), "dir");
    EXPECT_TRUE(back.isHidden());
    EXPECT_EQ(back.lastAccessDate(), w.lastAccessDate());
    EXPECT_EQ(back.fileAttributes(), a);
    EXPECT_FALSE(back.children());
    EXPECT_EQ(back.parent(), nullptr);
    EXPECT_FALSE((*items)[1].lastAccessDate());

    // The first three are well-formed but hold a string where the array belongs, version 2, and a
    // number as the filename. One bad entry fails the whole decoding, so no partial list comes
    // back.
    for (const char* bad : {"<plist><string>x</string></plist>", "<plist><array><dict><key>version</key><integer>2</integer></dict></array></plist>",
                            "<plist><array><dict><key>version</key><integer>1</integer><key>filename</key><integer>3</integer></dict></array></plist>",
                            "not xml"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(remoteItemsFromPasteboardXml(bad));
    }
}

// Both calls are noted before the answer is chosen, so a refused rename or an unanswered fetch
// still counts as a call.
class FakeService : public RemoteFileService {
public:
    plat::Result<void> renameRemotePath(const std::string& path, const std::string& name) override {
        renames.push_back(path + " -> " + name);
        if (renameFails) return plat::Error{5, "refused"};
        return {};
    }
    std::optional<std::vector<ZEMRemoteFileWrapper>> fetchRemoteDirectoryContents(const std::string& path) override {
        fetches.push_back(path);
        // No value means that the peer did not answer; an empty list means that it answered with
        // nothing. The folder caches only the second.
        return listing;
    }
    bool remoteIsWindows() override { return windows; }

    bool renameFails = false, windows = true;
    std::optional<std::vector<ZEMRemoteFileWrapper>> listing;
    std::vector<std::string> renames, fetches;
};

// Its answers show their origin: kinds get a "kind:" prefix and localized strings are their own
// keys, so expected texts don't depend on a language.
class FakeUI : public RemoteItemUI {
public:
    std::string kindStringForExtension(std::string_view ext) const override { return "kind:" + std::string(ext); }
    std::string localizedString(std::string_view key) const override { return std::string(key); }
    void runWarningAlert(const std::string& title, const std::string& message, const std::string& button) override {
        alerts.push_back(title + "|" + message + "|" + button);
    }
    std::vector<std::string> alerts;
};

TEST(RemoteFileWrapper, RenameThroughTheDaemon) {
    FakeService service;
    FakeUI ui;
    ZEMRemoteFileWrapper w = ZEMRemoteFileWrapper::fromPath("D:\\a.txt", false, true);

    // Setting the name it already has succeeds without troubling the daemon.
    EXPECT_TRUE(w.setFilename("a.txt", service, &ui));
    EXPECT_TRUE(service.renames.empty());

    service.renameFails = true;
    // A refusal leaves the old name in place and raises one alert, which names the file as it
    // still is.
    EXPECT_FALSE(w.setFilename("b.txt", service, &ui));
    EXPECT_EQ(w.filename(), "a.txt");
    EXPECT_EQ(ui.alerts, (std::vector<std::string>{"Warning|Fail to rename file \"a.txt\"!|OK"}));

    service.renameFails = false;
    EXPECT_TRUE(w.setFilename("b.txt", service, &ui));
    EXPECT_EQ(w.filename(), "b.txt");
    // A rename changes the name but not the stored path, so the path goes on showing the old name.
    EXPECT_EQ(w.fullPath(), "D:\\a.txt");
    EXPECT_EQ(service.renames.back(), "D:\\a.txt -> b.txt");
}

TEST(RemoteFileWrapper, FilenameObserversAreToldAroundARealChangeOnly) {
    // Automatic notices are off for this key because setFilename sends its own, just when the name
    // really changes.
    EXPECT_FALSE(ZEMRemoteFileWrapper::automaticallyNotifiesObserversForKey("filename"));
    EXPECT_TRUE(ZEMRemoteFileWrapper::automaticallyNotifiesObserversForKey("fullPath"));

    FakeService service;
    FakeUI ui;
    ZEMRemoteFileWrapper w = ZEMRemoteFileWrapper::fromPath("D:\\a.txt", false, true);
    std::vector<std::string> seen;
    const size_t id = w.addFilenameObserver([&](const ZEMRemoteFileWrapper& item, KeyValueChange change) {
        // Reads the name during the call, which proves the order: the first notice comes while the
        // old name is still there, the second after the new one is stored.
        seen.push_back((change == KeyValueChange::willChange ? "will:" : "did:") + item.filename());
    });
    EXPECT_TRUE(w.setFilename("a.txt", service, &ui));  // the same name
    service.renameFails = true;
    EXPECT_FALSE(w.setFilename("b.txt", service, &ui));  // refused by the peer
    EXPECT_TRUE(seen.empty());
    service.renameFails = false;
    EXPECT_TRUE(w.setFilename("b.txt", service, &ui));
    EXPECT_EQ(seen, (std::vector<std::string>{"will:a.txt", "did:b.txt"}));

    ZEMRemoteFileWrapper copy = w;  // a copy has no observers
    // Renaming the copy must not reach the observer of the item it was copied from.
    EXPECT_TRUE(copy.setFilename("c.txt", service, &ui));
    w.removeFilenameObserver(id);
    EXPECT_TRUE(w.setFilename("d.txt", service, &ui));
    // Still the two notices of the b.txt rename: the later ones went to the copy and to an item
    // whose observer had been removed.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(RemoteFileWrapper, TableCellEditsRenameAndNoValueDependsOnTheBuild) {
    FakeService service;
    FakeUI ui;
    ZEMRemoteFileWrapper w = ZEMRemoteFileWrapper::fromPath("D:\\a.txt", false, true);
    // The cell object is the item itself, not a copy, so edits made through it land on this item.
    EXPECT_EQ(&w.tableViewHybridObject(), &w);
    EXPECT_EQ(w.stringValue(), "a.txt");

    // A text value goes the same way as setFilename and so sends a rename to the daemon.
    EXPECT_TRUE(w.setTableViewHybridObject(std::string("b.txt"), service, &ui));
    EXPECT_EQ(w.filename(), "b.txt");
    EXPECT_EQ(service.renames, (std::vector<std::string>{"D:\\a.txt -> b.txt"}));

    // The application ignores no value; the daemon (no UI) clears the name without a rename.
    EXPECT_TRUE(w.setTableViewHybridObject(std::nullopt, service, &ui));
    EXPECT_EQ(w.filename(), "b.txt");
    int told = 0;
    w.addFilenameObserver([&](const ZEMRemoteFileWrapper&, KeyValueChange) { ++told; });
    EXPECT_TRUE(w.setTableViewHybridObject(std::nullopt, service, nullptr));
    EXPECT_EQ(w.filename(), "");
    // Clearing the name is one change, told once before and once after.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(service.renames.size(), 1u);
}

TEST(RemoteFileWrapper, IconsByNameAndGetListDataWritesNothing) {
    const auto folder = ZEMRemoteFileWrapper::fromPath("/x/Photos", true, false);
    const auto file = ZEMRemoteFileWrapper::fromPath("/x/a.tar.gz", false, false);
    const auto bare = ZEMRemoteFileWrapper::fromPath("/x/README", false, false);
    using K = FileIcon::Kind;
    EXPECT_EQ(folder.wlFileIcon(), (FileIcon{K::namedImage, "Generic Folder - Outline"}));
    EXPECT_EQ(folder.image(), folder.wlFileIcon());
    EXPECT_EQ(folder.wlFileIconForNSBrowser(), (FileIcon{K::namedImage, "Generic Folder - Browser"}));
    // Just the part after the last dot counts, so "a.tar.gz" gives "gz".
    EXPECT_EQ(file.wlFileIcon(), (FileIcon{K::extension, "gz"}));
    EXPECT_EQ(file.wlFileIconForNSBrowser(), (FileIcon{K::extension, "gz"}));
    // A file without an extension still gets an icon of the extension kind, with empty text.
    EXPECT_EQ(bare.image(), (FileIcon{K::extension, ""}));

    // The buffer starts with a nonzero pattern, so even a write of zeros would show in the
    // comparison.
    std::vector<uint8_t> record(kRemoteRecordSize, 0xAB);
    file.getListData(record);
    EXPECT_EQ(record, std::vector<uint8_t>(kRemoteRecordSize, 0xAB));
}

TEST(RemoteFileWrapper, ListingThroughTheDaemon) {
    FakeService service;
    auto folder = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath("D:\\x", true, true));
    auto file = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath("D:\\f", false, true));

    // An item that isn't a folder is turned away before the daemon is asked.
    EXPECT_FALSE(file->directoryContents(service));
    EXPECT_TRUE(service.fetches.empty());

    EXPECT_FALSE(folder->directoryContents(service));  // no answer: nil, and asked again next time

    service.listing.emplace();  // a failed listing arrives as an empty list
    auto empty = folder->directoryContents(service);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The empty answer was cached like any other; without this purge the next call would return it
    // and never see the new listing.
    folder->purgeDirectoryContents();

    service.listing = std::vector{ZEMRemoteFileWrapper::fromPath("k2", false, false)};
    auto children = folder->directoryContents(service);
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1u);
    EXPECT_EQ((*children)[0]->fullPath(), "D:\\x\\k2");
    EXPECT_EQ((*children)[0]->parent(), folder);
    // Three fetches so far: the unanswered one, the empty one and this one. Without an answer
    // nothing was cached, so the second call had to ask again.
    EXPECT_EQ(service.fetches.size(), 3u);
    folder->directoryContents(service);  // cached
    EXPECT_EQ(service.fetches.size(), 3u);

    EXPECT_FALSE(folder->wlDirectoryContents(service, true));
    auto copies = folder->wlDirectoryContents(service, false);
    ASSERT_TRUE(copies);
    // These are separate objects with the same path, and their parent is still the original
    // folder.
    EXPECT_NE((*copies)[0], (*children)[0]);
    EXPECT_EQ((*copies)[0]->fullPath(), "D:\\x\\k2");
    EXPECT_EQ((*copies)[0]->parent(), folder);

    // The parent link does not keep the parent alive.
    std::weak_ptr<ZEMRemoteFileWrapper> weak = folder;
    auto kept = (*copies)[0];
    // The lists go first, then the last strong reference to the folder. The kept child survives on
    // its own, and its parent link must then read as null, not dangle.
    copies.reset();
    children.reset();
    folder.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(kept->parent(), nullptr);
}

TEST(RemoteFileWrapper, KindStrings) {
    FakeUI ui;
    EXPECT_EQ(ZEMRemoteFileWrapper::fromPath("/d", true, false).wlFileKindString(&ui), "Folder");
    EXPECT_EQ(ZEMRemoteFileWrapper::fromPath("/a.tar.gz", false, false).wlFileKindString(&ui), "kind:gz");
    // Without a UI there is nobody to name the kind, so a fixed text is returned.
    EXPECT_EQ(ZEMRemoteFileWrapper::fromPath("/a.txt", false, false).wlFileKindString(nullptr), "unknown");
    // A leading dot marks a hidden name, not the start of an extension.
    EXPECT_EQ(ZEMRemoteFileWrapper::fromPath("/.profile", false, false).fileExtension(), "");
}

TEST(RemoteFileWrapper, LocalPathAttributes) {
    TestDir dir;
    const std::string file = (dir.path() / "f.bin").string();
    // The temporary stream closes at the end of this statement, so the five bytes are on file
    // before the times are set.
    std::ofstream(file) << "12345";
    ASSERT_EQ(::symlink("f.bin", (dir.path() / "l").c_str()), 0);
    const timespec times[2] = {{1'500'000'000, 0}, {1'000'000'000, 0}};  // access, modification
    // Has to follow the write, which would otherwise replace the modification time with the
    // present.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto f = ZEMRemoteFileWrapper::fromLocalPath(file);
    EXPECT_EQ(f.filename(), "f.bin");
    EXPECT_EQ(f.fileAttributes().modificationDate, UnixSeconds{std::chrono::seconds{1'000'000'000}});
    EXPECT_EQ(f.lastAccessDate(), UnixSeconds{std::chrono::seconds{1'500'000'000}});
    EXPECT_EQ(f.fileAttributes().size, 5u);
    EXPECT_EQ(f.fileAttributes().type, FileType::regular);
    EXPECT_TRUE(f.fileAttributes().ownerAccountName.has_value());
    // The link is described as itself; following it would report the regular file f.bin.
    EXPECT_TRUE(ZEMRemoteFileWrapper::fromLocalPath((dir.path() / "l").string()).isSymbolicLink());
    EXPECT_TRUE(ZEMRemoteFileWrapper::fromLocalPath(dir.path().string()).isDirectory());
    // A missing path still gives an item, and the absent type is how a caller can tell.
    EXPECT_FALSE(ZEMRemoteFileWrapper::fromLocalPath((dir.path() / "none").string()).fileAttributes().type);
}

TEST(VolumeInfo, TypeReadBackNameAndImage) {
    struct Case {
        uint8_t stored, type;
        const char* image;
    };
    // Reading back sets 0x10 and drops the bits above 0x1F: 3 becomes 19, 0xF2 becomes 18, and
    // 0x14 stays 20. The image follows the read-back type, so a stored 5 and a stored 0x11 both
    // show a removable disk.
    for (const Case& c : {Case{3, 19, "Network Disk"}, Case{5, 21, "Removable Disk"}, Case{0, 16, "Hard Disk"},
                          Case{0x11, 17, "Removable Disk"}, Case{0x14, 20, "Optical Disc"}, Case{0xF2, 18, "Hard Disk"}}) {
        SCOPED_TRACE(int(c.stored));
        ZEMVolumeInfo v("D:\\", std::nullopt, c.stored, true);
        EXPECT_EQ(v.type(), c.type);
        EXPECT_STREQ(v.imageName(), c.image);
    }
    // Without a name of its own a volume shows the last component of its path; a given name comes
    // first.
    EXPECT_EQ(ZEMVolumeInfo("D:\\", std::nullopt, 0, true).displayName(), "D:");
    EXPECT_EQ(ZEMVolumeInfo("/media/usb", std::nullopt, 0, false).displayName(), "usb");
    EXPECT_EQ(ZEMVolumeInfo("/media/usb", "Stick", 0, false).stringValue(), "Stick");

    // A copy stores the read-back type: stored 3 copies as 19 and reads back the same.
    const ZEMVolumeInfo network("\\\\srv\\share", std::nullopt, 3, true);
    const ZEMVolumeInfo copied = network;
    EXPECT_EQ(network.storedType(), 3);
    EXPECT_EQ(copied.storedType(), 19);
    EXPECT_EQ(copied.type(), 19);
    EXPECT_STREQ(copied.imageName(), "Network Disk");
    // The two hold different stored bytes, 3 and 19, and are still equal.
    EXPECT_EQ(copied, network);
    ZEMVolumeInfo assigned("F:", "x", 0, true);
    // Assignment follows the same rule as copying, replacing the old path, name and type together.
    assigned = network;
    EXPECT_EQ(assigned.storedType(), 19);
    EXPECT_EQ(assigned.displayName(), network.displayName());

    ZEMVolumeInfo v("E:", "Data", 0x13, true);
    auto back = ZEMVolumeInfo::decode(v.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // Starts from a valid encoding so that the type is its one bad field: 256 is just past what a
    // byte holds and must be refused, not cut down to 0.
    plat::plist::Value bad = v.encode();
    (*bad.get<plat::plist::Dict>())["type"] = int64_t{256};
    EXPECT_FALSE(ZEMVolumeInfo::decode(bad));
}

TEST(DriveInfo, SettersEqualityAndCoding) {
    WinDriveInfo d;
    EXPECT_EQ(d.description(), "[(null)]\ntotal size:(null)\nfree size:(null)");
    d.setLetter("C");
    d.setTotalSpace(100);
    d.setFreeSpace(40);
    // Setting no value is ignored, so the total stays at 100.
    d.setTotalSpace(std::nullopt);
    EXPECT_EQ(d.totalSpace(), 100u);
    EXPECT_EQ(d.description(), "[C]\ntotal size:100\nfree size:40");

    WinDriveInfo other = d;
    other.setFreeSpace(1);
    // Free space changes while a drive is in use and takes no part in equality.
    EXPECT_TRUE(d.isEqualTo(other));
    other.setTotalSpace(99);
    EXPECT_FALSE(d.isEqualTo(other));
    WinDriveInfo noTotal;
    noTotal.setLetter("C");
    // The comparison is one-sided: an item without a total matches one with 100, but not the other
    // way round, so swapping the sides can change the answer.
    EXPECT_TRUE(noTotal.isEqualTo(d));
    EXPECT_FALSE(d.isEqualTo(noTotal));
    EXPECT_TRUE(WinDriveInfo().isEqualTo(WinDriveInfo()));

    auto back = WinDriveInfo::decode(d.encode());
    ASSERT_TRUE(back);
    // Comparing the descriptions covers the free space too, which isEqualTo would pass over.
    EXPECT_EQ(back->description(), d.description());
}

}  // namespace
}  // namespace zem
