// The NAND firmware burn end to end: selection, the burn's bytes, and its failures.

#include <gtest/gtest.h>

#include "nand_fixture.hpp"

using namespace updtest;
using plat::cable::FlashFault;
using plat::cable::FlashFaultAction;

namespace {

// 16,384 bytes are 32 sectors of 512, the same length as the old firmware it replaces.
const Bytes kNewFirmware = pattern(16384, 900);

// The raw area holds FCT in sector 0, LBT in sector 1 and the firmware in sectors 2 to 33, so the
// range runs from byte 1,024 to byte 17,408.
Bytes oldFirmware(const NandSetup& s) { return Bytes(s.raw.begin() + 1024, s.raw.begin() + 34 * 512); }

struct FwRun {
    explicit FwRun(NandSetup s, bool withResource = true, uint32_t oldVersion = 0x11041804)
        : setup(std::move(s)), rig(withMap(setup, oldVersion)), rec(rig.center) {
        // The name has to equal firmwareResourceName(2, 0), which is what a chip of version 2 asks
        // for. Leaving the file out is how a test gets the missing-resource failure.
        if (withResource) rig.putResource("M42S01_110418_A2.741", kNewFirmware);
    }
    // Ties firmware bytes to the version the emulated chip reports. It changes the stored setup
    // through the reference, so it must run after setup is initialised and before rig copies the
    // configuration.
    static plat::cable::FlashConfig withMap(NandSetup& s, uint32_t oldVersion) {
        s.config.firmwareVersions = {{oldFirmware(s), oldVersion}, {kNewFirmware, 0x11041805}};
        return s.config;
    }
    int start() {
        // A second start keeps the same manager, so a test can burn, power-cycle and probe again.
        if (!mgr) mgr = rig.manager();
        plat::plist::Dict info;
        if (mgr->getDevicesInfo(&info) != 1) return -101;
        if (int r = mgr->openQorDevice(1); r != 0) return r;
        // Cleared after the open, so that command counts cover just what updateFW causes.
        rig.flash->clearLog();
        return mgr->updateFW(1);
    }
    // A zero time-out turns waitFor into a poll. A burn may end in any of three notifications, so
    // waiting for one of them would hang on the other outcomes.
    bool finished() {
        return rec.waitFor("BurnFWComplete", std::chrono::seconds(0)) || rec.waitFor("BurnFWFail", std::chrono::seconds(0)) ||
               rec.waitFor("BurnFWCancel", std::chrono::seconds(0));
    }
    bool finish() {
        // Waits up to 2400 x 50 ms, two minutes, for an end notification.
        for (int i = 0; i < 2400 && !finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The thread closes the device after its last notification; wait for that too.
        for (int i = 0; i < 200 && mgr->getQorDevice(1) && mgr->getQorDevice(1)->busy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return finished();
    }
    size_t nandCommands() const { return rig.countCommands(0xE0); }

    // Members are built in this order and destroyed in reverse: rig reads setup, rec needs
    // rig.center, and mgr goes first at the end while the others still exist.
    NandSetup setup;
    FlashRig rig;
    Recorder rec;
    std::unique_ptr<qorupdate::QorDeviceManager> mgr;
};

TEST(NandFirmware, BurnKeepsFctAndLbtAndIsSeenByTheNextProbe) {
    FwRun run(nandSetup("090101", false, 2, 0));
    ASSERT_EQ(run.start(), 0);
    ASSERT_TRUE(run.finish());
    std::vector<std::string> names{"CheckFWVersion", "VerifyFWData", "VerifyFWSector"};
    // One note at 0 percent comes before the 32 sector writes, hence 33.
    names.insert(names.end(), 33, "WriteFWData");
    names.push_back("BurnFWComplete");
    EXPECT_EQ(run.rec.names(), names);
    std::vector<int> expected{0};
    // Integer division rounds down: the first sector gives 100 / 32 = 3, the second 6, the last
    // 100.
    for (int k = 0; k < 32; ++k) expected.push_back(100 * (k + 1) / 32);
    EXPECT_EQ(run.rec.progress("WriteFWData"), expected);
    const auto snap = run.rig.flash->snapshot();
    EXPECT_TRUE(std::equal(run.setup.raw.begin(), run.setup.raw.begin() + 1024, snap.nandRaw.begin()));  // FCT, LBT
    EXPECT_TRUE(std::equal(kNewFirmware.begin(), kNewFirmware.end(), snap.nandRaw.begin() + 1024));
    // The range includes sectors 0 and 1, so the spare bytes of FCT and LBT are checked along with
    // those of the firmware.
    for (size_t s = 0; s < 34; ++s) EXPECT_EQ((std::array<uint8_t, 4>{snap.nandSpare[s][0], snap.nandSpare[s][1], snap.nandSpare[s][2], snap.nandSpare[s][3]}),
                                              (std::array<uint8_t, 4>{0x66, 0x77, 0x32, 0xFF})) << s;

    ASSERT_TRUE(plat::cable::powerOnCable(*run.rig.cable, *run.rig.flash));
    EXPECT_EQ(run.rig.flash->reportedFirmwareVersion(), 0x11041805u);
    // Start still returns 0 although the firmware is now current; the refusal arrives as a
    // notification. The first run's names held no BurnFWCancel, so the wait below can be met by
    // this run alone.
    ASSERT_EQ(run.start(), 0);
    ASSERT_TRUE(run.rec.waitFor("BurnFWCancel"));
}

TEST(NandFirmware, SelectionRefusesWithoutTouchingTheFlash) {
    struct Row {
        const char* name;
        const char* date;
        uint32_t chipId;
        uint16_t version;
        bool resource;
        bool storedEqual;
        const char* outcome;
        bool anyNandCommand;
    };
    const Row rows[] = {
        {"current", "080822", 0x7351, 1, true, false, "BurnFWCancel", false},  // v1 needs 0x11042003, the chip has it
        {"chip version 3", "000000", 0x7354, 3, true, false, "BurnFWFail", false},
        {"no resource", "090101", 0x7351, 2, false, false, "BurnFWFail", false},
        {"stored equal", "090101", 0x7351, 2, true, true, "BurnFWFail", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NandSetup s = nandSetup(r.date, false, 2, 0);
        s.config.info[2] = uint8_t(r.chipId >> 8), s.config.info[3] = uint8_t(r.chipId);
        s.config.info[4] = uint8_t(r.version >> 8), s.config.info[5] = uint8_t(r.version);
        // nandSetup already copied raw into the configuration, so both copies must change or the
        // chip would keep the old firmware.
        if (r.storedEqual) {
            std::copy(kNewFirmware.begin(), kNewFirmware.end(), s.raw.begin() + 1024);
            s.config.rawContents = s.raw;
        }
        // Chip version 1 needs 0x11042003; "current" has it.
        FwRun run(std::move(s), r.resource, std::string(r.name) == "current" ? 0x11042003 : 0x11041804);
        ASSERT_EQ(run.start(), 0);
        ASSERT_TRUE(run.finish());
        const auto names = run.rec.names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), r.outcome);
        EXPECT_EQ(run.nandCommands() > 0, r.anyNandCommand);
        // The stored-equal row does send NAND commands, but none may be an erase (0x01) or a write
        // (0x02).
        EXPECT_EQ(run.rig.countCommands(0xE0, 0x01) + run.rig.countCommands(0xE0, 0x02), 0u);
        const auto raw = run.rig.flash->snapshot().nandRaw;
        EXPECT_TRUE(std::equal(run.setup.raw.begin(), run.setup.raw.end(), raw.begin()));
    }
}

TEST(NandFirmware, ABusTestMismatchEndsTheBurnBeforeBlockZeroIsWritten) {
    FwRun run(nandSetup("090101", false, 2, 0));
    FlashFault f;
    f.opcode = 0xE0;
    f.subcode = 0x02;
    f.action = FlashFaultAction::WriteDiffers;
    run.rig.flash->addFault(f);
    ASSERT_EQ(run.start(), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.names().back(), "BurnFWFail");
    EXPECT_EQ(run.rig.countCommands(0xE0, 0x07), 0u);
    // Exactly one write shows that the first mismatch stops the bus test without a second attempt.
    EXPECT_EQ(run.rig.countCommands(0xE0, 0x02), 1u);
}

TEST(NandFirmware, PowerLossAfterTheBlockEraseFailsAndKeepsFctAndLbtInTheRecord) {
    FwRun run(nandSetup("090101", false, 2, 0));
    FlashFault f;
    f.opcode = 0xE0;
    f.subcode = 0x01;
    f.skip = 2;  // the two bus-test erases pass; the burn's erase loses power when done
    // 256 sectors of 512 bytes is 131,072 bytes, which puts the power loss at the end of the
    // erase.
    f.byteOffset = 256 * 512;
    f.action = FlashFaultAction::PowerLoss;
    run.rig.flash->addFault(f);
    ASSERT_EQ(run.start(), 0);
    const auto device = run.mgr->getQorDevice(1);  // the power loss unplugs it from the registry
    ASSERT_TRUE(device);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.rec.names().back(), "BurnFWFail");
    // Joining first means the burn thread can no longer change the record while it is read.
    device->stopAndJoin();
    const auto rec = device->record();
    EXPECT_TRUE(std::equal(rec.fct.begin(), rec.fct.end(), run.setup.raw.begin()));
    EXPECT_TRUE(std::equal(rec.lbt.begin(), rec.lbt.end(), run.setup.raw.begin() + 512));
    // The firmware block is erased: the chip no longer boots.
    EXPECT_FALSE(plat::cable::powerOnCable(*run.rig.cable, *run.rig.flash));
}

}  // namespace
