// The NOR whole-image update end to end on the emulated flash, against oracles built here.

#include <gtest/gtest.h>

#include <atomic>

#include "flash_fixture.hpp"

using namespace updtest;
using plat::cable::FlashConfig;
using plat::cable::FlashFault;
using plat::cable::FlashFaultAction;

namespace {

// Runs the NOR update on an emulated flash and checks the result against expectations computed
// here. norSetup builds the old flash, NorRun joins it to a rig, a recorder and a manager, start()
// launches the update and finish() waits for its end notification. The work goes on after start()
// has returned 0, so a failure shows only in the notifications, the command log and the flash
// contents, to be read after finish(). Faults, erase scripts and hooks must be in place before
// start(). In the command checks E1 02 erases, E1 03 reads and E1 04 writes the flash.
constexpr size_t kFlash = 4096 * 1024;
constexpr uint32_t kOldCdSectors = 100;

// contents is kept beside config.norContents because the oracle starts from the old flash. A test
// that changes one must change the other, as the two-chip test does.
struct NorSetup {
    FlashConfig config;
    Bytes contents;
    Bytes loader = pattern(3000, 77);
};

NorSetup norSetup(std::array<uint8_t, 3> jedec = {0xEF, 0x40, 0x16}, uint32_t kb = 4096) {
    NorSetup s;
    s.contents = pattern(size_t(kb) * 1024, 1);
    // The two init table copies sit in neighbouring 512-byte sectors, 0x4000 and 0x4200, and
    // differ by their letter. An update that patched copy 1, or put copy 0 over it, would
    // therefore not match the oracle.
    const Table copy0 = initTable({{1, kOldCdSectors}}, 8192, 'A');
    const Table copy1 = initTable({{1, kOldCdSectors}}, 8192, 'B');
    std::copy(copy0.begin(), copy0.end(), s.contents.begin() + 0x4000);
    std::copy(copy1.begin(), copy1.end(), s.contents.begin() + 0x4200);
    s.config.kind = plat::cable::FlashKind::Nor;
    s.config.info = chipInfo(0x11040000);
    s.config.norChips = {{jedec, kb}, {{0, 0, 0}, 0}};
    s.config.norContents = s.contents;
    s.config.sramLoader = s.loader;
    return s;
}

// The old flash with the image at 0x20000 and copy 0's CD sizes and checksum patched.
Bytes norOracle(Bytes flash, const Bytes& image) {
    std::copy(image.begin(), image.end(), flash.begin() + 0x20000);
    uint8_t* t = flash.data() + 0x4000;
    // Table entries start at byte 271 and the big-endian size is at byte 5 of an entry, in
    // 512-byte sectors: 350 disc blocks give 350 * 2048 / 512 = 1400. Sealing has to come after
    // this change.
    setBe32(t + 271 + 5, uint32_t(image.size() / 512));
    sealTable(t);
    return flash;
}

// Members are built in the order they are declared: rig reads setup.config and rec listens on
// rig.center. mgr comes last so that it is destroyed first, while the rig and recorder used by its
// update thread are still alive.
struct NorRun {
    explicit NorRun(NorSetup s) : setup(std::move(s)), rig(setup.config), rec(rig.center) {
        rig.putResource("N40S01_loader.N71", setup.loader);
        rig.putResource("N50S01_loader.N71", setup.loader);
    }
    // Probes, opens and starts the update; false when a step refused.
    int start(const Bytes& image, bool firmware = false) {
        // Returns 0 once the update is under way, -100 without a manager, -101 when the listing
        // gives anything but 1, and otherwise the code of openQorDevice or updateIso.
        mgr = rig.manager();
        if (!mgr) return -100;
        plat::plist::Dict info;
        if (mgr->getDevicesInfo(&info) != 1) return -101;
        if (int r = mgr->openQorDevice(1); r != 0) return r;
        rig.flash->clearLog();
        return mgr->updateIso(1, rig.putImage(image).c_str(), firmware);
    }
    bool finish() { return rec.waitFor("burningTaskFinished"); }

    NorSetup setup;
    FlashRig rig;
    Recorder rec;
    std::unique_ptr<qorupdate::QorDeviceManager> mgr;
};

TEST(NorUpdate, WholeFlashEqualsTheOracleAndTheDriveReadsTheImage) {
    NorRun run(norSetup());
    const Bytes image = pattern(350 * 2048, 9);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("burningFail"), 0u);
    EXPECT_EQ(run.rig.flash->snapshot().nor, norOracle(run.setup.contents, image));

    EXPECT_EQ(run.rig.countCommands(0xE1, 0x03), 8192u);  // one sector per back-up read
    // 4096 KB in bursts of 128 sectors (64 KB) makes 64 writes, covering the whole flash and not
    // just the image.
    EXPECT_EQ(run.rig.countCommands(0xE1, 0x04), 64u);
    std::vector<int> expected;
    // Progress is posted once per burst in whole percent, rounded down: 1, 3, 4, 6 and so on up to
    // 100.
    for (int i = 0; i < 64; ++i) expected.push_back(100 * (i + 1) / 64);
    EXPECT_EQ(run.rec.progress("dataBurningProgress"), expected);
    EXPECT_EQ(run.rec.progress("backupProgress").back(), 100);
    size_t clocks = 0;
    for (const auto& r : run.rig.flash->commandLog()) {
        if (r.cdb[0] == 0xF0 && r.cdb[1] == 0x12) {
            EXPECT_EQ((std::array<uint8_t, 5>{0x0E, 0x18, 0xFC, 0x78, 0xEC}), (std::array<uint8_t, 5>{r.cdb[2], r.cdb[3], r.cdb[4], r.cdb[5], r.cdb[6]}));
            ++clocks;
        }
    }
    EXPECT_EQ(clocks, 2u);
    EXPECT_EQ(run.rec.names().back(), "burningTaskFinished");

    run.rig.flash->powerOn();
    EXPECT_EQ(run.rig.readDisc(350), image);
}

TEST(NorUpdate, FirmwareIsReplacedOnlyByANewerResource) {
    struct Row {
        const char* resource;
        bool replaced;
    };
    // The device reports 0x11040000. 110420 in a file name is higher and gets written, while
    // 110400 is equal and leaves the old firmware in place. The image is written in both cases.
    const Row rows[] = {{"N40S01_110420_new.7H1", true}, {"N40S01_110400_same.7H1", false}};
    for (const Row& r : rows) {
        NorRun run(norSetup());
        const Bytes code = pattern(6000, 5);
        run.rig.putResource(r.resource, code);
        const Bytes image = pattern(64 * 2048, 3);
        ASSERT_EQ(run.start(image, true), 0);
        ASSERT_TRUE(run.finish());
        Bytes oracle = norOracle(run.setup.contents, image);
        if (r.replaced) std::copy(code.begin(), code.end(), oracle.begin());
        EXPECT_EQ(run.rig.flash->snapshot().nor, oracle) << r.resource;
    }
}

// The firmware family follows the chip's type as the device was probed when listed: the
// update runs on the transporter the device was opened with, which never probed it.
TEST(NorUpdate, FirmwareFamilyFollowsTheChipType) {
    struct Row {
        uint8_t chipIdLow;  // chip id 0x73xx
        const char* family;
    };
    const Row rows[] = {{0x52, "741"}, {0x53, "741"}, {0x51, "7H1"}};
    for (const Row& r : rows) {
        NorSetup setup = norSetup();
        // Byte 3 of the info reply is the low byte of the chip id. Both families are on disk with
        // the same number, so only the chip type can decide which one is taken.
        setup.config.info[3] = r.chipIdLow;
        NorRun run(std::move(setup));
        const Bytes newer741 = pattern(6000, 41), newer7H1 = pattern(6000, 71);
        run.rig.putResource("N40S01_110420_new.741", newer741);
        run.rig.putResource("N40S01_110420_new.7H1", newer7H1);
        const Bytes image = pattern(64 * 2048, 3);
        ASSERT_EQ(run.start(image, true), 0);
        ASSERT_TRUE(run.finish());
        const Bytes& code = std::string(r.family) == "741" ? newer741 : newer7H1;
        Bytes oracle = norOracle(run.setup.contents, image);
        std::copy(code.begin(), code.end(), oracle.begin());
        EXPECT_EQ(run.rig.flash->snapshot().nor, oracle) << std::hex << 0x7300 + r.chipIdLow;
    }
}

TEST(NorUpdate, MissingFirmwareResourceFailsBeforeTheErase) {
    NorRun run(norSetup());
    // Firmware is asked for, but only the loaders are on disk. start() still returns 0, because
    // the resource is found missing later, in the running update.
    ASSERT_EQ(run.start(pattern(64 * 2048, 3), true), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    EXPECT_EQ(run.rig.countCommands(0xE1, 0x02), 0u);
    EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents);
}

TEST(NorUpdate, EraseStatusScripts) {
    // script lists the answers to successive status reads: 1 is busy and posts one eraseData, 0 is
    // done, and -1 makes the read fail. With repeat the script keeps answering. So {1, 1, 1, 0}
    // gives three notes and then the writes.
    struct Row {
        std::deque<int> script;
        bool repeat;
        size_t busyNotes;
        bool written;
    };
    const Row rows[] = {
        {{1, 1, 1, 0}, false, 3, true},
        {{2}, true, 0, false},   // never done: a failed erase, never a write over it
        {{1, -1}, false, 1, false},  // a failed status read
    };
    for (const Row& r : rows) {
        NorRun run(norSetup());
        run.rig.flash->setEraseScript(r.script, r.repeat);
        ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.rec.count("eraseData"), r.busyNotes);
        EXPECT_EQ(run.rec.count("eraseDataFail"), r.written ? 0u : 1u);
        EXPECT_EQ(run.rig.countCommands(0xE1, 0x04) > 0, r.written);
    }
}

TEST(NorUpdate, RejectedEraseIsReportedAsAFailedErase) {
    NorRun run(norSetup());
    FlashFault f;
    f.opcode = 0xE1;
    f.subcode = 0x02;
    f.key = 0x05, f.asc = 0x24;
    run.rig.flash->addFault(f);
    ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("eraseDataFail"), 1u);
    EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents);
}

TEST(NorUpdate, SramAlreadyHoldingTheLoaderIsNotWrittenAgain) {
    NorRun run(norSetup());
    ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rig.countCommands(0xF0, 0x07), 1u);
    // The second update finds the loader in SRAM.
    run.rig.flash->clearLog();
    plat::plist::Dict info;
    ASSERT_EQ(run.mgr->getDevicesInfo(&info), 1);
    ASSERT_EQ(run.mgr->openQorDevice(1), 0);
    // The recorder already counts the first run's burningTaskFinished, so the loop waits for the
    // count to move, for at most 1200 * 50 ms = 60 s.
    const size_t before = run.rec.count("burningTaskFinished");
    ASSERT_EQ(run.mgr->updateIso(1, run.rig.putImage(pattern(64 * 2048, 4), "second.iso").c_str(), false), 0);
    for (int i = 0; i < 1200 && run.rec.count("burningTaskFinished") == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run.rig.countCommands(0xF0, 0x07), 0u);
    EXPECT_EQ(run.rig.countCommands(0xF0, 0x08), 1u);
}

TEST(NorUpdate, SramLoaderFailuresEndInAFailedEraseWithTheFlashUntouched) {
    struct Row {
        const char* name;
        bool resource;
        bool writeDiffers;
    };
    for (const Row& r : {Row{"missing", false, false}, Row{"read back differs", true, true}}) {
        NorSetup s = norSetup();
        NorRun run(std::move(s));
        if (!r.resource) {
            // Removing this one file is enough although the N50S01 loader is still there: the
            // loader is chosen for the chip, with no fallback to another.
            std::filesystem::remove(run.rig.resources() / "N40S01_loader.N71");
        }
        if (r.writeDiffers) {
            FlashFault f;
            f.opcode = 0xF0;
            f.subcode = 0x07;
            f.action = FlashFaultAction::WriteDiffers;
            run.rig.flash->addFault(f);
        }
        ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.rec.count("eraseDataFail"), 1u) << r.name;
        EXPECT_EQ(run.rig.countCommands(0xE1, 0x02), 0u) << r.name;
        EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents) << r.name;
    }
}

TEST(NorUpdate, SnapshotsAreSavedWhole) {
    NorRun run(norSetup());
    const auto file = run.rig.folder / "snapshot.bin";
    ASSERT_TRUE(run.rig.flash->saveSnapshot(file).ok());
    // Seven stores, each after its 8-byte size.
    const auto snap = run.rig.flash->snapshot();
    const size_t expected = 7 * 8 + snap.nor.size() + snap.nandRaw.size() + 1024 + 1024 + 64 * 512 + snap.cd.size() + snap.sram.size();
    EXPECT_EQ(std::filesystem::file_size(file), expected);
}

TEST(NorUpdate, ImageThatDoesNotFitTheFlashFailsBeforeAnythingIsErased) {
    // 40 KB: the image cannot lie at 0x20000, whatever the init table promises.
    NorRun run(norSetup({0x7F, 0x9D, 0x45}, 40));
    ASSERT_EQ(run.start(pattern(16 * 2048, 3)), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    EXPECT_EQ(run.rig.countCommands(0xE1, 0x02), 0u);
    EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents);
}

TEST(NorUpdate, BurstTableGivesALastShorterBurst) {
    struct Row {
        std::array<uint8_t, 3> jedec;
        uint32_t kb;
        size_t bursts;
        uint8_t lastCount, writeFunc, writeFunc2, eraseOption;
    };
    // 512 KB is 1,024 sectors: 16 bursts of 64 or 8 of 128. Both divide evenly, so the last burst
    // is a full one here.
    const Row rows[] = {
        {{0xBF, 0x25, 0x8D}, 512, 16, 64, 2, 0, 0},     // SST: bursts of 64 sectors
        {{0x1F, 0x66, 0x04}, 512, 8, 128, 0, 16, 16},   // ATMEL: writeFunc2 and erase option 16
        {{0xEF, 0x30, 0x13}, 512, 8, 128, 0, 0, 0},
    };
    for (const Row& r : rows) {
        NorSetup s = norSetup(r.jedec, r.kb);
        s.config.norChips[1] = {{0x00, 0x00, 0x00}, 0};
        NorRun run(std::move(s));
        ASSERT_EQ(run.start(pattern(16 * 2048, 3)), 0);
        ASSERT_TRUE(run.finish());
        std::vector<plat::cable::FlashCommandRecord> writes;
        for (auto& c : run.rig.flash->commandLog()) {
            if (c.cdb[0] == 0xE1 && c.cdb[1] == 0x04) writes.push_back(c);
            // The option travels in byte 9 of the erase commands that carry A0 in byte 6, so only
            // those are compared.
            if (c.cdb[0] == 0xE1 && c.cdb[1] == 0x02 && c.cdb[6] == 0xA0) {
                EXPECT_EQ(c.cdb[9], r.eraseOption);
            }
        }
        ASSERT_EQ(writes.size(), r.bursts) << int(r.jedec[0]);
        EXPECT_EQ(writes.back().cdb[8], r.lastCount);
        EXPECT_EQ(writes.back().cdb[6], r.writeFunc);
        EXPECT_EQ(writes.back().cdb[9], r.writeFunc2);
        EXPECT_EQ(run.rig.flash->snapshot().nor, norOracle(run.setup.contents, pattern(16 * 2048, 3)));
    }
}

TEST(NorUpdate, AFlashOfNoWholeNumberOfBurstsIsWrittenToItsEnd) {
    // 512 KB + 40 KB in two chips: 552 KB, 1,104 sectors = 8 bursts of 128 and one of 80.
    NorSetup s = norSetup({0xEF, 0x30, 0x13}, 512);
    s.config.norChips[1] = {{0x7F, 0x9D, 0x45}, 40};
    // The second chip follows the first in the address space, so its 40 KB are appended to the old
    // contents, and the copy in config is renewed to match.
    s.contents.resize(552 * 1024, 0x5A);
    s.config.norContents = s.contents;
    NorRun run(std::move(s));
    const Bytes image = pattern(16 * 2048, 3);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    std::vector<uint8_t> counts;
    for (auto& c : run.rig.flash->commandLog()) {
        if (c.cdb[0] == 0xE1 && c.cdb[1] == 0x04) counts.push_back(c.cdb[8]);
    }
    ASSERT_EQ(counts.size(), 9u);
    EXPECT_EQ(counts.back(), 80);
    EXPECT_EQ(run.rig.flash->snapshot().nor, norOracle(run.setup.contents, image));
}

TEST(NorUpdate, AStopDuringTheBackUpEndsTheUpdateBeforeTheErase) {
    NorRun run(norSetup());
    std::atomic<bool> once{false};
    // The hook runs inside the notification, so the stop is requested while the back-up is still
    // going on. once limits it to the first progress note, whichever thread posts it.
    run.rec.setHook([&](const Note& n) {
        if (n.name == "backupProgress" && !once.exchange(true)) run.mgr->getQorDevice(1)->requestStop();
    });
    ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
    ASSERT_TRUE(run.finish());
    run.mgr.reset();  // joins the ended thread
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    EXPECT_EQ(run.rig.countCommands(0xE1, 0x02), 0u);
    EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents);
}

TEST(NorUpdate, PowerLossBeforeTheEraseLeavesTheFlashUntouched) {
    NorRun run(norSetup());
    FlashFault f;
    f.opcode = 0xF0;
    f.subcode = 0x0B;
    f.skip = 1;  // the switch back on, just before the erase
    f.action = FlashFaultAction::PowerLoss;
    run.rig.flash->addFault(f);
    ASSERT_EQ(run.start(pattern(64 * 2048, 3)), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("eraseDataFail"), 1u);
    EXPECT_EQ(run.rig.countCommands(0xE1, 0x02), 0u);
    ASSERT_TRUE(plat::cable::powerOnCable(*run.rig.cable, *run.rig.flash));
    EXPECT_EQ(run.rig.flash->snapshot().nor, run.setup.contents);
}

TEST(NorUpdate, PowerLossMidWriteLeavesAPartlyWrittenFlashAndAFailure) {
    NorRun run(norSetup());
    FlashFault f;
    f.opcode = 0xE1;
    f.subcode = 0x04;
    f.skip = 10;
    f.byteOffset = 1000;
    f.action = FlashFaultAction::PowerLoss;
    run.rig.flash->addFault(f);
    const Bytes image = pattern(300 * 2048, 3);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    ASSERT_TRUE(plat::cable::powerOnCable(*run.rig.cable, *run.rig.flash));
    const Bytes oracle = norOracle(run.setup.contents, image);
    const Bytes now = run.rig.flash->snapshot().nor;
    // Ten bursts pass and the eleventh stops after 1000 bytes: 10 * 65,536 + 1000 = 656,360. The
    // image ends at 131,072 + 614,400 = 745,472, so the cut falls inside it. Bursts go up from
    // address 0, so what lies below the cut is new and what lies above it is still erased.
    const size_t cut = 10 * 65536 + 1000;
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + cut, oracle.begin()));
    EXPECT_TRUE(std::all_of(now.begin() + cut, now.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
