// The transporter on its own: executors, the probe, the remote check.

#include <gtest/gtest.h>

#include "nand_fixture.hpp"
#include "updatelib/transporter.hpp"

using namespace updtest;
using plat::cable::FlashFault;
using plat::cable::FlashFaultAction;

namespace {

// Drives a transporter directly, without a manager, over the emulated cable and flash, and checks
// result codes, returned data and the commands sent. A Bench finds the cable through the discovery
// and builds a transporter that is still closed: the executor and the remote check need
// openDevice() first, while getDeviceInfo() opens the device itself. Faults are added to the
// emulated flash before the call they are to hit, and are chosen by the first two command bytes.
// The environment points into the rig, so rig is declared first and outlives the transporter.
struct Bench {
    explicit Bench(plat::cable::FlashConfig c) : rig(std::move(c)) {
        discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(rig.cable, 0);
        auto devs = discovery->enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
        device = devs->front();
        env = {&rig.clock, &rig.center, rig.resources()};
        t = std::make_unique<qorupdate::QorTransporter>(discovery, device, env);
    }
    FlashRig rig;
    std::shared_ptr<plat::cable::EmulatedCableDiscovery> discovery;
    plat::CableDevice device;
    qorupdate::UpdateEnv env;
    std::unique_ptr<qorupdate::QorTransporter> t;
};

TEST(Executor, SenseRowsFailuresAndShortReads) {
    struct Row {
        const char* name;
        FlashFault fault;
        uint16_t result;
    };
    auto sense = [](uint8_t k, uint8_t a, uint8_t q) {
        FlashFault f;
        f.opcode = 0xE0;
        f.subcode = 0x03;
        f.key = k, f.asc = a, f.ascq = q;
        return f;
    };
    auto action = [](FlashFaultAction a, size_t residual = 0) {
        FlashFault f;
        f.opcode = 0xE0;
        f.subcode = 0x03;
        f.action = a;
        f.residual = residual;
        return f;
    };
    // Sense keys 02, 07, 05 and 06 have the fixed results 5 to 8, and key 03 becomes 0xFFFF. Under
    // the vendor key 09 the result comes from the sense bytes: 09/87/00 gives 0x87, and 09/91/90
    // gives 0x90, its last byte. Empty sense, a transport error and silence all give 4.
    const Row rows[] = {
        {"no sense", sense(0, 0, 0), 4},
        {"medium", sense(0x02, 0x3A, 0), 5},
        {"write protected", sense(0x07, 0x27, 0), 6},
        {"invalid field", sense(0x05, 0x24, 0), 7},
        {"not ready", sense(0x06, 0x28, 0), 8},
        {"vendor", sense(0x09, 0x87, 0), 0x87},
        {"resend", sense(0x09, 0x91, 0x90), 0x90},
        {"other", sense(0x03, 0x11, 0), 0xFFFF},
        {"transport", action(FlashFaultAction::TransportError), 4},
        {"silence", action(FlashFaultAction::Silence), 4},
        {"short", action(FlashFaultAction::ShortRead, 1), 0xFFFF},
    };
    for (const Row& r : rows) {
        Bench b(nandSetup("090101", false, 1).config);
        ASSERT_EQ(b.t->openDevice(), 0);
        b.rig.flash->addFault(r.fault);
        std::array<uint8_t, 512> buf;
        // The fill makes even a partial copy visible: a failed receive must leave the caller's
        // buffer as it was, short read included.
        buf.fill(0xA5);
        const auto before = b.rig.clock.now();
        EXPECT_EQ(b.t->receive(qorupdate::cmd::nandReadSector(0, 0), buf), r.result) << r.name;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t x) { return x == 0xA5; })) << r.name;  // untouched
        if (std::string(r.name) == "silence") {
            // The wait is measured on the rig's clock, so the ten-second timeout can be checked
            // exactly.
            EXPECT_EQ(b.rig.clock.now() - before, std::chrono::milliseconds(10000));
        }
    }
}

TEST(Executor, NoInterfaceFailsWithoutSending) {
    Bench b(nandSetup("090101", false, 1).config);
    std::array<uint8_t, 512> buf{};
    EXPECT_EQ(b.t->receive(qorupdate::cmd::nandReadSector(0, 0), buf), 0xFFFF);
    EXPECT_EQ(b.t->send(qorupdate::cmd::blank()), 0xFFFF);
    EXPECT_EQ(b.rig.commandsLogged(), 0u);
}

TEST(Probe, ReadsTheRecordAndSkipsWhenOpen) {
    Bench b(nandSetup("090101", true, 1, 0x11041804).config);
    qorupdate::DeviceRecord rec;
    ASSERT_EQ(b.t->getDeviceInfo(rec), 0);
    EXPECT_TRUE(rec.probed);
    EXPECT_EQ(rec.chipType, 0x7351u);
    EXPECT_EQ(rec.chipVersion, 2);
    EXPECT_TRUE(rec.chipSupported);
    EXPECT_EQ(rec.flashType, 1);
    EXPECT_EQ(rec.nandTypeCode, 10);
    EXPECT_EQ(rec.removableBlocks, 4u);
    EXPECT_EQ(rec.cdromCapacity, (uint64_t(kNandTotalSectors) - 2048) * 512);
    EXPECT_EQ(rec.fwVersion, 0x11041804u);
    EXPECT_EQ(rec.serial, "ABCDEFGHIJKLMNOPQ");
    // The device stays open after the probe. A second call returns 0 from there and must add no
    // command to the log.
    const size_t sent = b.rig.commandsLogged();
    EXPECT_EQ(b.t->getDeviceInfo(rec), 0);
    EXPECT_EQ(b.rig.commandsLogged(), sent);
}

TEST(Probe, OlderChipAnswersC0AndVersionZeroReadsNoFirmwareVersion) {
    auto s = nandSetup("080613", false, 1);
    FlashFault f0;
    f0.opcode = 0xF0;
    f0.subcode = 0x00;
    f0.key = 0;  // CHECK CONDITION without sense: the older read is tried
    Bench b(s.config);
    b.rig.flash->addFault(f0);
    // The older family answers C0 with the same reply.
    qorupdate::DeviceRecord rec;
    EXPECT_EQ(b.t->getDeviceInfo(rec), -2);  // C0 is an unknown command on this chip
    b.t->closeDevice();

    s.config.olderFamily = true;
    // The C0 reply gets the same first 12 bytes as the info reply, so the fallback read identifies
    // the chip just as the newer read would.
    std::copy(s.config.info.begin(), s.config.info.begin() + 12, s.config.c0Reply.begin());
    Bench c(s.config);
    c.rig.flash->addFault(f0);
    qorupdate::DeviceRecord rec2;
    ASSERT_EQ(c.t->getDeviceInfo(rec2), 0);
    EXPECT_EQ(rec2.chipVersion, 0);  // the first tape-out date
    EXPECT_EQ(rec2.fwVersion, 0u);
    size_t longReads = 0;
    for (const auto& r : c.rig.flash->commandLog()) {
        // The chip id read starts with the same three bytes, so the length of 64 is what marks the
        // firmware version read. A version 0 chip must not get it.
        if (r.cdb[0] == 0xF0 && r.cdb[1] == 0 && r.cdb[2] == 0 && r.length == 64) ++longReads;
    }
    EXPECT_EQ(longReads, 0u);
}

TEST(Probe, AFailedReadLeavesTheRecordUnprobed) {
    Bench b(nandSetup("090101", false, 1).config);
    FlashFault f;
    f.opcode = 0xE0;
    f.subcode = 0x11;
    // Copy 0 is read and copy 1 fails. What was gathered up to then must not pass for a complete
    // record, and the device is closed again.
    f.skip = 1;  // copy 1
    f.key = 0x03;
    b.rig.flash->addFault(f);
    qorupdate::DeviceRecord rec;
    EXPECT_EQ(b.t->getDeviceInfo(rec), -2);
    EXPECT_FALSE(rec.probed);
    EXPECT_FALSE(b.t->isOpen());
}

TEST(RemoteCheck, StatesAndFailure) {
    struct Row {
        int state;  // -1: the read fails
        int result;
    };
    for (const Row& r : {Row{0, 0}, Row{8, 0}, Row{1, 1}, Row{5, 1}, Row{-1, -2}}) {
        auto s = nandSetup("090101", false, 1);
        // In the failing row the host state is 1, which would give 1 if the read error were
        // ignored, so -2 can only come from the error.
        s.config.hostState = uint8_t(r.state < 0 ? 1 : r.state);
        Bench b(s.config);
        ASSERT_EQ(b.t->openDevice(), 0);
        if (r.state < 0) {
            FlashFault f;
            f.opcode = 0xD8;
            f.subcode = 0x00;
            f.key = 0x03;
            b.rig.flash->addFault(f);
        }
        EXPECT_EQ(b.t->checkRemoteDev(), r.result) << r.state;
    }
}

TEST(Open, PostsTheLocalSpeedAndASecondOpenSendsNothing) {
    Bench b(nandSetup("090101", false, 1).config);
    Recorder rec(b.rig.center);
    ASSERT_EQ(b.t->openDevice(), 0);
    EXPECT_EQ(rec.count("Qor_NotifyLocalHighSpeed"), 1u);
    const auto log = b.rig.cable->commandLog(0).size();
    EXPECT_EQ(b.t->openDevice(), 0);
    EXPECT_EQ(b.rig.cable->commandLog(0).size(), log);
    EXPECT_FALSE(b.rig.cable->mounted(0));  // unmounted before exclusive access
}

}  // namespace
