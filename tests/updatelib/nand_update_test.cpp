// The NAND image update end to end on the emulated flash, against oracles built here.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nand_fixture.hpp"
#include "updatelib/disc_layout.hpp"
#include "updatelib/transporter.hpp"

using namespace updtest;
using plat::cable::FlashFault;
using plat::cable::FlashFaultAction;

namespace {

// Declaration order matters: rig copies the configuration out of setup, rec listens to rig.center,
// and mgr is destroyed before all of them.
struct NandRun {
    explicit NandRun(NandSetup s) : setup(std::move(s)), rig(setup.config), rec(rig.center) {}
    int start(const Bytes& image) {
        mgr = rig.manager();
        if (!mgr) return -100;
        plat::plist::Dict info;
        if (mgr->getDevicesInfo(&info) != 1) return -101;
        if (int r = mgr->openQorDevice(1); r != 0) return r;
        // Opening the device sends commands of its own; clearing here leaves the log to the
        // update.
        rig.flash->clearLog();
        return mgr->updateIso(1, rig.putImage(image).c_str(), false);
    }
    // Failed updates post burningTaskFinished too, after burningFail, so this returns for either
    // outcome and the tests must check which it was.
    bool finish() { return rec.waitFor("burningTaskFinished"); }

    NandSetup setup;
    FlashRig rig;
    Recorder rec;
    std::unique_ptr<qorupdate::QorDeviceManager> mgr;
};

// Builds the expected init table from a copy: the type at byte 271, the sector count big-endian in
// bytes 276-279. Sealing comes last because it has to cover both changes.
Table withCd(Table t, uint8_t type, uint32_t sectors) {
    t[271] = type;
    setBe32(&t[271 + 5], sectors);
    sealTable(t.data());
    return t;
}

constexpr size_t kImageBlocks = 3 * 32 + 2;  // 3 x 65,536 + 4,096 bytes

TEST(NandUpdate, StoresEqualTheOracleAndTheDriveReadsTheImage) {
    NandRun run(nandSetup("090101", false, 1));
    const Bytes image = pattern(kImageBlocks * 2048, 9);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    const auto snap = run.rig.flash->snapshot();

    // The oracle is the old disc with the image laid over its start, so a write past the end of
    // the image would show as a difference.
    Bytes cd = run.setup.cd;
    std::copy(image.begin(), image.end(), cd.begin());
    EXPECT_EQ(snap.cd, cd);
    // The disc started as type 1 and must end as type 2 with 200,704 / 512 = 392 sectors. Copy 1
    // is expected to stay as it was.
    EXPECT_EQ(snap.initTables[0], withCd(run.setup.copy0, 2, uint32_t(image.size() / 512)));
    EXPECT_EQ(snap.initTables[1], run.setup.copy1);
    Table ff;
    ff.fill(0xFF);
    EXPECT_EQ(snap.pwTables[0], ff);
    EXPECT_EQ(snap.pwTables[1], ff);
    for (size_t i = 0; i < 61; ++i) EXPECT_EQ(snap.vl[i], run.setup.vl[i]) << i;
    // The disc block: 98 + 150 frames = 00:03:23 at the lead-out.
    EXPECT_EQ((std::array<uint8_t, 3>{snap.vl[61][17], snap.vl[61][18], snap.vl[61][19]}), (std::array<uint8_t, 3>{0, 3, 23}));
    // This block comes from the library itself, so comparing with it proves just that it was
    // stored whole. The literal time above is the independent check: 248 frames are 3 x 75 + 23.
    const auto disc = qorupdate::buildDiscBlock(uint32_t(kImageBlocks));
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::equal(snap.vl[61 + i].begin(), snap.vl[61 + i].end(), disc.begin() + 512 * i));

    std::vector<std::pair<uint32_t, uint16_t>> writes;
    for (const auto& c : run.rig.flash->commandLog()) {
        // In a WRITE(10) command, bytes 2-5 hold the block address and bytes 7-8 the block count,
        // both big-endian. The blocks are 2,048 bytes, so a full chunk is 32.
        if (c.cdb[0] == 0x2A) writes.push_back({uint32_t(c.cdb[2] << 24 | c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5]), uint16_t(c.cdb[7] << 8 | c.cdb[8])});
    }
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 32}, {32, 32}, {64, 32}, {96, 2}}));
    // Progress counts in full chunks, of which there are three: 33, 66, 100. The 4,096-byte tail
    // then repeats 100.
    EXPECT_EQ(run.rec.progress("dataBurningProgress"), (std::vector<int>{33, 66, 100, 100}));
    EXPECT_EQ(run.rec.progress("fixVLTableComplete"), std::vector<int>{100});
    EXPECT_EQ(run.rec.progress("fixVLTable").back(), 100);
    EXPECT_EQ(run.rec.names().back(), "burningTaskFinished");

    // The flash starts afresh here, so the read-back below depends on what was stored and not on
    // state left by the update.
    ASSERT_TRUE(run.rig.flash->powerOn());
    EXPECT_EQ(run.rig.readDisc(kImageBlocks), image);

    // The drive answers a host's MMC queries from the new disc block.
    plat::cable::EmulatedCableDiscovery d(run.rig.cable, 0);
    auto devs = d.enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
    auto ch = d.openExclusive(devs->front());
    ASSERT_TRUE(ch.ok());
    struct Query {
        plat::ScsiCdb cdb;
        size_t at, length;
    };
    // Each offset points into the 1,536-byte disc block: the TOC and mode pages lie in its first
    // sector, the disc and track information in the second, the configuration in the third. For
    // the TOC and mode commands the third CDB byte picks the format or page.
    const Query queries[] = {
        {{0x43, 0, 0}, 0, 20},            // READ TOC format 0
        {{0x43, 0, 2}, 128, 48},          // full TOC
        {{0x5A, 0, 0x2A}, 256, 44},       // MODE SENSE capabilities page
        {{0x5A, 0, 0x05}, 320, 60},       // write parameters page
        {{0x51}, 512, 42},                // READ DISC INFORMATION
        {{0x52}, 512 + 64, 36},           // READ TRACK INFORMATION
        {{0x46}, 1024, 192},              // GET CONFIGURATION
    };
    for (const Query& q : queries) {
        std::vector<uint8_t> reply(q.length);
        ASSERT_TRUE((*ch)->execute(q.cdb, plat::ScsiDirection::In, reply, std::chrono::seconds(10)).completedGood());
        EXPECT_TRUE(std::equal(reply.begin(), reply.end(), disc.begin() + q.at)) << std::hex << int(q.cdb[0]);
    }
}

TEST(NandUpdate, ModeMatrix) {
    struct Row {
        const char* date;  // chip version 1 or 2
        bool removable;
        uint8_t startType;
        bool changeCommand, pwReset;
        uint8_t finalType;
    };
    // The change command is expected in one case alone: version 2, no removable LUN, start type 1.
    // Version 1 without a removable LUN keeps its start type. With a removable LUN the final type
    // is 2 without that command, and the PW tables are left alone.
    const Row rows[] = {
        {"080822", false, 1, false, true, 1}, {"080822", false, 2, false, true, 2},
        {"090101", false, 1, true, true, 2},  {"090101", false, 2, false, true, 2},
        {"080822", true, 1, false, false, 2}, {"090101", true, 2, false, false, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.date) + (r.removable ? " removable " : " ") + std::to_string(r.startType));
        NandRun run(nandSetup(r.date, r.removable, r.startType));
        const Bytes image = pattern(40 * 2048, 5);
        ASSERT_EQ(run.start(image), 0);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.rec.count("fixVLTableComplete"), 1u);
        EXPECT_EQ(run.rig.countCommands(0xF0, 0x13) > 0, r.changeCommand);
        const auto snap = run.rig.flash->snapshot();
        // Samples one byte of each PW table. For the rows that expect no reset this relies on the
        // fixture's patterns not having 0xFF at both places.
        EXPECT_EQ(snap.pwTables[0][0] == 0xFF && snap.pwTables[1][7] == 0xFF, r.pwReset);
        EXPECT_EQ(snap.initTables[0], withCd(run.setup.copy0, r.finalType, uint32_t(image.size() / 512)));
        EXPECT_EQ(snap.initTables[1], run.setup.copy1);
        // The mode is read after a new power-on, so it must follow from the stored table.
        ASSERT_TRUE(run.rig.flash->powerOn());
        EXPECT_EQ(run.rig.flash->cdrwMode(), r.finalType == 2);
        EXPECT_EQ(run.rig.readDisc(40), image);
    }
}

TEST(NandUpdate, AChunkReadBackCorruptedNineTimesIsRetriedTenTimesFails) {
    // Nine and ten sit on either side of the limit: ten attempts are made for a chunk, and the
    // tenth must read back right.
    for (int flips : {9, 10}) {
        NandRun run(nandSetup("090101", false, 1));
        FlashFault f;
        f.opcode = 0x28;
        f.address = 0;
        f.count = flips;
        f.action = FlashFaultAction::FlipRead;
        run.rig.flash->addFault(f);
        const Bytes image = pattern(64 * 2048, 5);
        ASSERT_EQ(run.start(image), 0);
        ASSERT_TRUE(run.finish());
        // The image has two chunks. Nine bad reads cost ten writes of the first chunk plus one of
        // the second, 11 in all; ten bad reads end the update after ten writes.
        EXPECT_EQ(run.rig.countCommands(0x2A) , flips == 9 ? 11u : 10u) << flips;
        EXPECT_EQ(run.rec.count("burningFail"), flips == 9 ? 0u : 1u);
        EXPECT_EQ(run.rec.count("fixVLTableComplete"), flips == 9 ? 1u : 0u);
        if (flips == 10) {
            EXPECT_EQ(run.rec.progress("burningFail"), std::vector<int>{100});
            // The table still tells the old disc: never a silent success.
            EXPECT_EQ(run.rig.flash->snapshot().initTables[0][271 + 8], kOldNandCdSectors);
        }
    }
}

TEST(NandUpdate, AnUnreadableVlSectorIsNotOverwritten) {
    NandRun run(nandSetup("090101", false, 1));
    FlashFault f;
    f.opcode = 0xE0;
    f.subcode = 0x13;
    f.address = 10;
    // Sense key 3 with code 0x11 is a medium error on an unrecovered read, aimed at VL sector 10.
    f.key = 0x03, f.asc = 0x11;
    run.rig.flash->addFault(f);
    ASSERT_EQ(run.start(pattern(40 * 2048, 5)), 0);
    ASSERT_TRUE(run.finish());
    std::vector<int> written;
    for (const auto& c : run.rig.flash->commandLog()) {
        if (c.cdb[0] == 0xE0 && c.cdb[1] == 0x14) written.push_back(c.cdb[2]);
    }
    // Sectors 0 to 9 are written back before the failing read. From 10 to 60 nothing is written,
    // so their contents survive, and the update still goes on to the disc block in 61 to 63.
    std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 61, 62, 63};
    EXPECT_EQ(written, expected);
    const auto snap = run.rig.flash->snapshot();
    for (size_t i = 0; i < 61; ++i) EXPECT_EQ(snap.vl[i], run.setup.vl[i]) << i;
}

TEST(NandUpdate, PowerLossMidWriteEndsInFailureAndTheTableStillDescribesTheOldDisc) {
    NandRun run(nandSetup("090101", false, 1));
    FlashFault f;
    f.opcode = 0x2A;
    f.skip = 1;
    // The first chunk is let through; the second loses power after 4,096 bytes, which is two
    // blocks.
    f.byteOffset = 4096;
    f.action = FlashFaultAction::PowerLoss;
    run.rig.flash->addFault(f);
    const Bytes image = pattern(96 * 2048, 5);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    EXPECT_EQ(run.rec.count("fixVLTableComplete"), 0u);
    ASSERT_TRUE(plat::cable::powerOnCable(*run.rig.cable, *run.rig.flash));
    const auto snap = run.rig.flash->snapshot();
    // The type is already 2 because the mode change comes before the data, but the sector count is
    // still the old 100: it is not updated until the data has been written.
    EXPECT_EQ(snap.initTables[0], withCd(run.setup.copy0, 2, kOldNandCdSectors));
    Bytes cd = run.setup.cd;
    // What reached the flash is one full chunk and two blocks, 65,536 + 4,096 = 69,632 bytes.
    // Everything beyond must still be the old disc.
    std::copy(image.begin(), image.begin() + 32 * 2048 + 4096, cd.begin());
    EXPECT_EQ(snap.cd, cd);
}

TEST(NandUpdate, AnUnplugDuringTheWriteFailsAtOnce) {
    NandRun run(nandSetup("090101", false, 1));
    FlashFault f;
    f.opcode = 0x2A;
    f.skip = 1;
    f.action = FlashFaultAction::Unplug;
    run.rig.flash->addFault(f);
    const auto began = std::chrono::steady_clock::now();
    // Two clocks are watched because a command time-out waited out on the rig's own clock could
    // pass without taking real time.
    const auto fakeBegan = run.rig.clock.now();
    ASSERT_EQ(run.start(pattern(96 * 2048, 5)), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_LT(run.rig.clock.now() - fakeBegan, std::chrono::seconds(10));  // no command time-out was waited out
    EXPECT_EQ(run.rec.count("burningFail"), 1u);
    // Waited for instead of counted, since this note may arrive after the update has finished.
    EXPECT_TRUE(run.rec.waitFor("Qor_NotifyDeviceUnplug"));
}

TEST(NandUpdate, CallsDuringAnUpdateSendNothingAndChangeNothing) {
    NandRun run(nandSetup("090101", false, 1));
    std::atomic<bool> done{false};
    // None of these calls is expected to return 99, so a 99 left at the end means the hook did not
    // run.
    std::atomic<int> second{99}, closed{99}, count{99}, remote{99};
    std::atomic<size_t> before{0}, after{0};
    std::string devId;
    run.rec.setHook([&](const Note& n) {
        // The name is tested first, so other notes do not use up the one shot. The exchange then
        // lets just the first progress note through.
        if (n.name != "dataBurningProgress" || done.exchange(true)) return;
        before = run.rig.commandsLogged();
        second = run.mgr->updateIso(1, (run.rig.folder / "image.iso").c_str(), false);
        closed = run.mgr->closeQorDevice(1);
        plat::plist::Dict info;
        count = run.mgr->getDevicesInfo(&info);
        if (info.count("DevID")) devId = info.at("DevID").asString().value_or("");
        remote = run.mgr->checkRemoteDev(1);
        after = run.rig.commandsLogged();
    });
    const Bytes image = pattern(kImageBlocks * 2048, 9);
    ASSERT_EQ(run.start(image), 0);
    ASSERT_TRUE(run.finish());
    // A second update is refused with -2 while the first runs. Closing returns 0 but must not
    // disturb the update, which the missing burningFail and the complete image below confirm.
    EXPECT_EQ(second, -2);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(devId, "1");
    EXPECT_EQ(remote, 1);
    EXPECT_EQ(before.load(), after.load());
    EXPECT_EQ(run.rec.count("burningFail"), 0u);
    Bytes cd = run.setup.cd;
    std::copy(image.begin(), image.end(), cd.begin());
    EXPECT_EQ(run.rig.flash->snapshot().cd, cd);
    // The thread closed the device at its end.
    EXPECT_EQ(run.mgr->updateIso(1, (run.rig.folder / "image.iso").c_str(), false), -5);
}

TEST(NandUpdate, AnObserverOfTheEndMayStartTheNextUpdate) {
    NandRun run(nandSetup("090101", false, 1));
    std::atomic<int> again{99};
    // Without this guard each finished update would start another one, and the test would not end.
    std::atomic<bool> once{false};
    run.rec.setHook([&](const Note& n) {
        if (n.name != "burningTaskFinished" || once.exchange(true)) return;
        // On the update thread, after it let go of the device.
        if (run.mgr->openQorDevice(1) == 0) again = run.mgr->updateIso(1, (run.rig.folder / "image.iso").c_str(), false);
    });
    ASSERT_EQ(run.start(pattern(40 * 2048, 5)), 0);
    // The first note would satisfy waitFor at once, so the count is polled until the second update
    // has ended too, for at most two minutes.
    for (int i = 0; i < 2400 && run.rec.count("burningTaskFinished") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(again, 0);
    EXPECT_EQ(run.rec.count("burningTaskFinished"), 2u);
    EXPECT_EQ(run.rec.count("fixVLTableComplete"), 2u);
    // The hook refers to again and once, which are destroyed before run because they were declared
    // later. The manager is therefore let go while both still exist.
    run.mgr.reset();
}

TEST(NandUpdate, SizeGateAtTheCapacity) {
    // Total 16 MB less a removable LUN of 2,048 sectors.
    const uint64_t capacity = (uint64_t(kNandTotalSectors) - 2048) * 512;
    struct Row {
        uint64_t size;
        int result;
    };
    // The capacity is 6,144 sectors, 3,145,728 bytes, and exactly that much is accepted. One block
    // more is too large, capacity - 2047 fits but is not a whole number of 2,048-byte blocks, and
    // an empty image is refused as well.
    const Row rows[] = {{capacity, 0}, {capacity + 2048, -11}, {capacity - 2047, -11}, {0, -11}};
    for (const Row& r : rows) {
        NandRun run(nandSetup("090101", true, 2));
        run.mgr = run.rig.manager();
        plat::plist::Dict info;
        ASSERT_EQ(run.mgr->getDevicesInfo(&info), 1);
        EXPECT_EQ(info.at("RMBlock count").asString(), "4");
        ASSERT_EQ(run.mgr->openQorDevice(1), 0);
        const auto path = run.rig.putImage(Bytes(size_t(r.size), 0x11));
        EXPECT_EQ(run.mgr->updateIso(1, path.c_str(), false), r.result) << r.size;
        if (r.result == 0) {
            ASSERT_TRUE(run.finish());
        } else {
            EXPECT_EQ(run.mgr->updateIso(1, path.c_str(), false), -5);  // the refusal closed the device
        }
    }
}

TEST(InitTableWrite, ResultsOfEachFailingStep) {
    struct Row {
        int opcodeSub;
        FlashFaultAction action;
        uint16_t result;
    };
    // The sub-opcode -1 stands for a run without a fault. A failing 0x12 command gives 144, a
    // failing 0x11 gives 145, and a write that stores something different gives 146, found on
    // comparing what was read back.
    const Row rows[] = {{-1, FlashFaultAction::Sense, 0}, {0x12, FlashFaultAction::Sense, 144},
                        {0x11, FlashFaultAction::Sense, 145}, {0x12, FlashFaultAction::WriteDiffers, 146}};
    for (const Row& r : rows) {
        NandSetup s = nandSetup("090101", false, 2);
        FlashRig rig(s.config);
        if (r.opcodeSub >= 0) {
            FlashFault f;
            f.opcode = 0xE0;
            f.subcode = r.opcodeSub;
            f.action = r.action;
            f.key = 0x03;
            rig.flash->addFault(f);
        }
        // The environment holds plain pointers into rig, so rig has to outlive the transporter.
        // Being declared earlier, it is destroyed later.
        qorupdate::UpdateEnv env{&rig.clock, &rig.center, rig.resources()};
        auto discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(rig.cable, 0);
        auto devs = discovery->enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
        ASSERT_TRUE(devs && devs->size() == 1);
        // Drives the transporter directly, with no manager or update thread, so that the result of
        // writeITB itself can be checked.
        qorupdate::QorTransporter t(discovery, devs->front(), env);
        ASSERT_EQ(t.openDevice(), 0);
        qorupdate::DeviceRecord dev;
        // The record keeps both copies in one buffer, copy 0 from byte 0 and copy 1 from byte 512.
        std::copy(s.copy0.begin(), s.copy0.end(), dev.initTable.begin());
        std::copy(s.copy1.begin(), s.copy1.end(), dev.initTable.begin() + 512);
        EXPECT_EQ(t.writeITB(dev), r.result);
    }
}

}  // namespace
