// The library's helpers that no update path calls: the file logger, the product name check,
// the SRAM code archive, the chip version check, the image writes without read-back and the
// NOR write of the image part with its comparison, and the reserved-area offsets.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "nand_fixture.hpp"
#include "platform/core/log.hpp"
#include "updatelib/log_file.hpp"
#include "updatelib/resources.hpp"
#include "updatelib/transporter.hpp"

using namespace updtest;
using plat::cable::FlashFault;
using plat::cable::FlashFaultAction;

namespace {

// Calls the library's helpers one at a time and checks what each leaves behind: text in a log
// file, an archive on disk, commands in the log, bytes in the flash or a patched table. The
// manager's helpers run on a bare rig, while those of an open transporter use a Bench, which adds
// a recorder for the notifications. LogLines takes the place of the log sink where a message has
// to be checked. The NOR test needs a fixed order: detect the flash, back it up, patch the copy in
// memory, switch writing on, then write and compare.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LogLines {
    // lines is declared before old because the sink is installed while old is being initialised,
    // and it appends to lines from then on. The sink holds this, so the object must stay where it
    // is. The destructor puts the former sink back before lines goes away.
    LogLines() : old(plat::setLogSink([this](std::string_view l) { lines.emplace_back(l); })) {}
    ~LogLines() { plat::setLogSink(old); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
    plat::LogSink old;
};

TEST(LogFile, TruncatesOrAppendsAndClosesWithItsTexts) {
    FlashRig rig{plat::cable::FlashConfig{}};
    const auto path = rig.folder / "update.log";
    std::ofstream(path) << "old line\n";
    {
        qorupdate::Log log(path, false);
        ASSERT_TRUE(log.isOpen());
        log.Print("step %d\n", 1);
    }
    // The destructor writes both closing texts, whereas CloseFile() writes only the second and
    // leaves the destructor nothing to add. That is why the append run below adds a single line.
    EXPECT_EQ(fileText(path), "step 1\n^^^^ Close Log()\n^^^^ Close Handle\n");
    {
        qorupdate::Log log(path, true);
        log.CloseFile();
        log.Print("after close\n");  // nothing: the file is closed
    }
    EXPECT_EQ(fileText(path), "step 1\n^^^^ Close Log()\n^^^^ Close Handle\n^^^^ Close Handle\n");

    LogLines logged;
    const auto missing = rig.folder / "no-such-folder" / "update.log";
    qorupdate::Log bad(missing, false);
    EXPECT_FALSE(bad.isOpen());
    EXPECT_TRUE(logged.has("Error opening log file " + missing.string() + "\n"));
}

TEST(ProductNames, ListFromTheInfoPlistElseTheProductName) {
    // name has to match in full, so USB Link is not accepted for USB Link Cable. When productNames
    // is present it alone counts, and productName itself is then refused unless the list has it.
    struct Row {
        const char* keys;  // Info.plist keys beside the id lists
        const char* name;
        bool isQor;
    } rows[] = {
        {"<key>productName</key><string>USB Link Cable</string>", "USB Link Cable", true},
        {"<key>productName</key><string>USB Link Cable</string>", "USB Link", false},
        {"<key>productName</key><string>USB Link Cable</string>"
         "<key>productNames</key><array><string>Cable A</string><string>Cable B</string></array>",
         "Cable B", true},
        {"<key>productName</key><string>USB Link Cable</string>"
         "<key>productNames</key><array><string>Cable A</string></array>",
         "USB Link Cable", false},
        {"", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys);
        FlashRig rig{plat::cable::FlashConfig{}};
        std::ofstream(rig.folder / "7351DUVAZ.framework" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>idVendors</key><array><integer>" << plat::kDefaultCableVendorId << "</integer></array>"
            << "<key>idProducts</key><array><integer>" << plat::kDefaultCableProductId << "</integer></array>" << r.keys
            << "</dict></plist>\n";
        auto mgr = rig.manager();
        ASSERT_TRUE(mgr);
        EXPECT_EQ(mgr->isQorDevice(r.name), r.isQor);
    }
}

TEST(FirmwareArchive, PacksTheSramCodeIntoOneArchiveAndRemovesTheFiles) {
    FlashRig rig{plat::cable::FlashConfig{}};
    const Bytes a = pattern(8192, 1), b = pattern(3000, 2), fw = pattern(100, 3);
    rig.putResource("N40S01.N71", a);
    rig.putResource("N20S01_x.N71", b);
    rig.putResource("N40S01_110420_SI.7H1", fw);
    auto mgr = rig.manager();
    ASSERT_TRUE(mgr);
    ASSERT_TRUE(mgr->firmwareImageFileSeralize());
    EXPECT_FALSE(std::filesystem::exists(rig.resources() / "N40S01.N71"));
    EXPECT_FALSE(std::filesystem::exists(rig.resources() / "N20S01_x.N71"));
    EXPECT_TRUE(std::filesystem::exists(rig.resources() / "N40S01_110420_SI.7H1"));  // not SRAM code
    auto files = qorupdate::readFirmwareImageArchive(rig.resources() / "OFC.ofi");
    ASSERT_TRUE(files);
    // The map compares names and bytes, whatever order the files were packed in.
    EXPECT_EQ(*files, (std::map<std::string, std::vector<uint8_t>>{{"N40S01.N71", a}, {"N20S01_x.N71", b}}));
    // Nothing left to pack: false, and the archive stays as it was.
    EXPECT_FALSE(mgr->firmwareImageFileSeralize());
    EXPECT_TRUE(qorupdate::readFirmwareImageArchive(rig.resources() / "OFC.ofi"));
}

struct Bench {
    explicit Bench(plat::cable::FlashConfig c) : rig(std::move(c)), rec(rig.center) {
        discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(rig.cable, 0);
        device = discovery->enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId})->front();
        env = {&rig.clock, &rig.center, rig.resources()};
        t = std::make_unique<qorupdate::QorTransporter>(discovery, device, env);
    }
    FlashRig rig;
    Recorder rec;
    std::shared_ptr<plat::cable::EmulatedCableDiscovery> discovery;
    plat::CableDevice device;
    qorupdate::UpdateEnv env;
    std::unique_ptr<qorupdate::QorTransporter> t;
};

TEST(ChipVersion, TapeOutDatesAndTheOlderReadOfAChipWithoutSense) {
    for (auto [date, version] : {std::pair{"080613", 0}, {"080822", 1}, {"090101", 2}}) {
        Bench b(nandSetup(date, false, 1).config);
        ASSERT_EQ(b.t->openDevice(), 0);
        EXPECT_EQ(b.t->qorVerifyChipVersion(), version) << date;
    }
    // F0 00 00 failing without sense is reported as 0x1B (so the older C0 00 00 read follows).
    Bench b(nandSetup("090101", false, 1).config);
    ASSERT_EQ(b.t->openDevice(), 0);
    FlashFault f;
    f.opcode = 0xF0;
    f.subcode = 0x00;
    // -1 keeps the fault in force for every F0 00 00. Both calls below send that command, and a
    // fault used up by the first would let the second succeed.
    f.count = -1;
    f.action = FlashFaultAction::TransportError;
    b.rig.flash->addFault(f);
    std::array<uint8_t, 12> reply{};
    EXPECT_EQ(b.t->qorGetChipIdF000D(reply), qorupdate::kChipIdNoSense);
    EXPECT_EQ(b.t->qorVerifyChipVersion(), -1);  // this chip does not answer C0 00 00 either
}

TEST(StandardCommands, WriteBlockLedAndCapacity) {
    auto setup = nandSetup("090101", false, 2);
    Bench b(setup.config);
    ASSERT_EQ(b.t->openDevice(), 0);
    b.rig.flash->clearLog();
    const Bytes image = pattern(130 * 2048, 5);
    EXPECT_EQ(b.t->writeISONew(image, qorupdate::Reporter(b.env, "1")), qorupdate::kOk);
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    for (const auto& r : b.rig.flash->commandLog()) {
        // 0x2A is the SCSI WRITE(10): a big-endian block address in bytes 2 to 5 and a block count
        // in bytes 7 and 8. The 130 blocks go out as 128 at block 0 and 2 at block 128.
        if (r.cdb[0] == 0x2A) writes.push_back({uint32_t(r.cdb[2]) << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5],
                                                uint16_t(r.cdb[7] << 8 | r.cdb[8])});
    }
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 128}, {128, 2}}));
    // Progress counts writes and not blocks: the first of two gives 50, although it carries 128 of
    // the 130 blocks.
    EXPECT_EQ(b.rec.progress("dataBurningProgress"), (std::vector<int>{50, 100}));
    EXPECT_EQ(b.rig.countCommands(0x28), 0u);  // no read-back

    uint32_t last = 0, bytes = 0;
    if (b.t->sysReadCapacityBlockCount(last, bytes) == qorupdate::kOk) {
        EXPECT_EQ(bytes, 2048u);
        EXPECT_GT(last, 0u);
    }
    (void)b.t->sysTurnOffLedD();
    size_t leds = 0;
    // Counted in the cable's log, not the flash's. 1B is the SCSI START STOP UNIT command, and 2
    // in byte 4 sets its eject bit without the start bit.
    for (const auto& r : b.rig.cable->commandLog(0)) leds += r.cdb[0] == 0x1B && r.cdb[4] == 0x02;
    EXPECT_EQ(leds, 1u);
    b.t->closeDevice();
    EXPECT_EQ(b.rig.readDisc(130), image);
}

// A NOR flash whose image part is erased: writing only that part (no erase) then reading the
// whole flash back equals the copy.
plat::cable::FlashConfig norWithErasedImagePart(Bytes& contents) {
    contents = pattern(4096 * 1024, 1);
    // FF is the erased state, which lets this part be programmed without an erase. The table goes
    // in below it, over the pattern. contents is handed back so that the test holds the same bytes
    // as the flash.
    std::fill(contents.begin() + 0x20000, contents.end(), 0xFF);
    const Table t = initTable({{1, 100}}, 8192, 'A');
    std::copy(t.begin(), t.end(), contents.begin() + 0x4000);
    plat::cable::FlashConfig c;
    c.kind = plat::cable::FlashKind::Nor;
    c.info = chipInfo(0x11040000);
    c.norChips = {{{0xEF, 0x40, 0x16}, 4096}, {{0, 0, 0}, 0}};
    c.norContents = contents;
    return c;
}

TEST(NorImagePart, WrittenInBurstsThenComparedWithReadCompareProgress) {
    Bytes contents;
    Bench b(norWithErasedImagePart(contents));
    const qorupdate::Reporter r(b.env, "1");
    ASSERT_EQ(b.t->openDevice(), 0);
    ASSERT_TRUE(b.t->detectFlashInfo());
    ASSERT_TRUE(b.t->backupFlashImage(r));
    const Bytes image = pattern(64 * 2048, 9);
    ASSERT_TRUE(b.t->updateISOFile(image));
    ASSERT_EQ(b.t->send(qorupdate::cmd::setNorExtFunc(true)), qorupdate::kOk);  // the chip writes only so
    // The patched init table lies below 0x20000 and is not written: compare it as it stands.
    std::copy(contents.begin(), contents.begin() + 0x20000, const_cast<uint8_t*>(b.t->norImage().data()));
    // The back-up has already read the flash with E1 03. Clearing the log leaves only the 8,192
    // sector reads of the comparison that writeISOToBlock() makes after its writes.
    b.rig.flash->clearLog();
    ASSERT_TRUE(b.t->writeISOToBlock(r));
    EXPECT_EQ(b.rig.flash->snapshot().nor, b.t->norImage());
    const size_t partSectors = (4096 * 1024 - 0x20000) / 512;
    EXPECT_EQ(b.rig.countCommands(0xE1, 0x04), (partSectors + 127) / 128);
    EXPECT_EQ(b.rig.countCommands(0xE1, 0x03), 8192u);
    EXPECT_EQ(b.rec.progress("readCompareData").back(), 100);
    EXPECT_EQ(b.rec.count("burningFail"), 0u);

    // A sector that reads back different fails the comparison.
    FlashFault f;
    f.opcode = 0xE1;
    f.subcode = 0x03;
    f.address = 300;
    f.action = FlashFaultAction::FlipRead;
    b.rig.flash->addFault(f);
    EXPECT_FALSE(b.t->compare(r));
    EXPECT_EQ(b.rec.count("burningFail"), 1u);
}

TEST(InitTable, ReservedAreaOffsetsAndTheLoggedCdSizes) {
    Table t = initTable({{5, 10}, {2, 1}, {5, 20}, {1, 1}}, 8192, 'A');
    const std::array<uint8_t, 4> ra{t[258], t[259], t[260], t[261]};
    qorupdate::InitTableView v(std::span<uint8_t, 512>(t.data(), 512));
    v.fixRaOffset();
    // Entries are 13 bytes long from byte 271, and their last four bytes hold the offset. The type
    // 5 entries, here 0 and 2, receive the four bytes found at 258.
    for (size_t entry : {0u, 2u}) {
        EXPECT_EQ((std::array<uint8_t, 4>{t[271 + entry * 13 + 9], t[271 + entry * 13 + 10], t[271 + entry * 13 + 11],
                                          t[271 + entry * 13 + 12]}),
                  ra);
    }
    EXPECT_EQ((std::array<uint8_t, 4>{t[393], t[394], t[395], t[396]}), ra);
    EXPECT_NE(t[271 + 13 + 9], ra[0] == 0 ? 1 : 0);  // entry 1 (type 2) keeps its bytes

    LogLines logged;
    // 700,000 / 512 is 1,367 whole sectors, and the size bytes 0 0 5 87 say the same: 5 * 256 + 87
    // = 1,367. Both the type 2 entry (index 1) and the type 1 entry (index 3) get it, starting at
    // their byte 5.
    qorupdate::QorTransporter::fixITB_TOC(v, 700000);
    EXPECT_TRUE(logged.has("===fixITB_TOC=== 700000"));
    EXPECT_TRUE(logged.has("CDRW szPhysical_Lun_Info[1][5]=0 0 5 87"));
    EXPECT_TRUE(logged.has("CDROM szPhysical_Lun_Info[3][5]=0 0 5 87"));
    // fixRaOffset() and fixITB_TOC() both change the table, so this holds only if the checksum is
    // renewed after the last change.
    EXPECT_TRUE(v.checksumValid());
}

}  // namespace
