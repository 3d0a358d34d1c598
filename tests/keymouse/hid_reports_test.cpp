// The report formats byte by byte, and the block the chip receives for one through the link.

#include <gmock/gmock.h>

#include "keymouse/hid_reports.hpp"
#include "link/link_context.hpp"
#include "platform/cable/hid_sink.hpp"
#include "link/transporter_fixture.hpp"
#include "km_harness.hpp"

namespace km::test {
namespace {

using ::testing::ElementsAreArray;

TEST(HidReports, KeyTableAndIgnoredCodes) {
    struct Row {
        unsigned code;
        uint8_t usage;
    };
    // Zero means a code with no usage: 55 and 127 map to it, and so does 1000, so large codes must
    // not index past the table. Codes 52 and 57 share usage 0x39, so the mapping can't be
    // reversed.
    for (const Row& r : {Row{0, 0x04}, Row{52, 0x39}, Row{57, 0x39}, Row{10, 0x64}, Row{126, 0x52}, Row{55, 0},
                         Row{127, 0}, Row{1000, 0}, Row{36, 0x28}, Row{122, 0x3A}}) {
        EXPECT_EQ(usageForKeyCode(r.code), r.usage) << r.code;
    }
}

// The absolute layout is buttons, wheel, then x and y as two bytes each, low byte first. The
// corner x of 1439 out of 1440 scales to 2046, sent as FE 07, and y of 899 out of 900 to 2045,
// sent as FD 07.
TEST(HidReports, MouseReports) {
    // Bottom-right corner of a 1440x900 screen, left button down.
    EXPECT_THAT(absoluteMouseReport(kButtonLeft, 0, 1439, 899, 1440, 900),
                ElementsAreArray(bytes({0x01, 0x00, 0xFE, 0x07, 0xFD, 0x07})));
    // A wheel step of -3 comes out as 0xFF, which is -1: here the direction survives but not the
    // size.
    EXPECT_THAT(absoluteMouseReport(0, -3, 0, 0, 1440, 900), ElementsAreArray(bytes({0, 0xFF})));
    // Positions beyond the screen clamp to 2047 (FF 07) on both axes.
    EXPECT_THAT(absoluteMouseReport(0, 0, 5000, 5000, 1440, 900), ElementsAreArray(bytes({0, 0, 0xFF, 0x07, 0xFF, 0x07})));
    // A screen without size never divides.
    EXPECT_THAT(absoluteMouseReport(0, 0, 10, 10, 0, -1), ElementsAreArray(bytes({})));
    // The relative layout puts the wheel last, and the deltas are signed bytes, so -3 becomes
    // 0xFD.
    EXPECT_THAT(relativeMouseReport(kButtonRight, -3, 64, -1), ElementsAreArray(bytes({0x02, 0xFD, 0x40, 0xFF})));
}

TEST(HidReports, KeyboardConsumerAndDaemonReports) {
    const uint8_t held[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    EXPECT_THAT(keyboardReport(0x02, 0x04), ElementsAreArray(bytes({0x02, 0x00, 0x04})));
    // The new key takes byte 2 and held keys fill bytes 3 to 7, so the sixth held key, 0x09, is
    // dropped.
    EXPECT_THAT(keyboardReport(0x01, 0x16, held), ElementsAreArray(bytes({0x01, 0, 0x16, 4, 5, 6, 7, 8})));
    // This variant puts the usage in byte 3 and leaves byte 2, the usual first key slot, at zero.
    EXPECT_THAT(keyboardByte3Report(0x08, kUsageCapsLock), ElementsAreArray(bytes({0x08, 0, 0, 0x39})));
    EXPECT_THAT(consumerReport(0xCD), ElementsAreArray(bytes({0x02, 0xCD, 0x00})));
    EXPECT_THAT(tempHotkeySwitchMoveReport(), ElementsAreArray(bytes({0, 0, 1})));
    EXPECT_THAT(voiceOverReport(true), ElementsAreArray(bytes({0, 0, 0, 0xA0})));
    EXPECT_THAT(voiceOverReport(false), ElementsAreArray(bytes({0, 0, 0, 0xA1})));

    const HidReport r = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    std::array<uint8_t, 20> with{}, without{};
    with[0] = 1;
    // With the flag set, a leading 1 shifts the report to bytes 1 to 14; without it, the report
    // starts at byte 0. The rest stays zero in both.
    for (int i = 0; i < 14; ++i) with[i + 1] = without[i] = uint8_t(i + 1);
    EXPECT_EQ(frameMouseReport(r, true), with);
    EXPECT_EQ(frameMouseReport(r, false), without);
}

TEST(HidReports, ThreeInOneChain) {
    struct Row {
        uint8_t modifier;
        unsigned code;
        uint8_t usage, expected, modifierAfter;
    };
    // With modifier 0 the first three keys are still replaced. With modifier 1 a match also clears
    // the modifier, while code 6 has no match and leaves both usage and modifier alone. Modifier 2
    // doesn't trigger the replacement for code 126.
    for (const Row& r : {Row{0, 0x74, 0x4B, 0xAA, 0}, Row{0, 125, 0x51, 0xAB, 0}, Row{0, 115, 0x4A, 0xAC, 0},
                         Row{1, 126, 0x52, 0xA5, 0}, Row{1, 4, 0x0B, 0xA2, 0}, Row{1, 36, 0x28, 0xA7, 0},
                         Row{1, 0, 0x04, 0xAE, 0}, Row{1, 6, 0x1D, 0x1D, 1}, Row{2, 126, 0x52, 0x52, 2}}) {
        // The call takes the modifier by reference and may clear it, so each row works on its own
        // copy.
        uint8_t m = r.modifier;
        EXPECT_EQ(threeInOneUsage(m, r.code, r.usage), r.expected) << int(r.code);
        EXPECT_EQ(m, r.modifierAfter) << int(r.code);
    }
}

TEST(HidReports, SpecialKeys) {
    EXPECT_EQ(specialKey(16).kind, SpecialKey::Kind::Consumer);
    EXPECT_EQ(specialKey(16).usage, 0xCD);
    EXPECT_EQ(specialKey(7).usage, 0x7F);
    EXPECT_EQ(specialKey(1).kind, SpecialKey::Kind::Keyboard);
    // These numbers, including gaps inside the range and the far-off 999, must yield no key at
    // all.
    for (int n : {4, 5, 8, 9, 10, 11, 15, 21, 999}) EXPECT_EQ(specialKey(n).kind, SpecialKey::Kind::None) << n;
}

// What the chip receives for an engine's report: the 16-byte vendor block, through the link.
class HidVendorBlock : public qor::test::FakeClockCableTest {};

TEST_F(HidVendorBlock, AbsoluteMouseReportReachesTheChipByteExact) {
    plat::cable::CableConfig config;
    config.clock = &clock;
    cable = std::make_shared<plat::cable::EmulatedCable>(config);
    qor::LinkContextOptions o;
    o.discovery = [c = cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(c, 0); };
    o.center = &center;
    o.clock = &clock;
    o.infoPlist = qor::test::infoPlist();
    // Without the poll thread, the test's own calls drive the link.
    o.startPollThread = false;
    qor::LinkContext link(std::move(o));
    ASSERT_EQ(link.open(), 1);
    // Drops what opening the link logged, so the log below starts with the reports.
    cable->clearLogs();
    auto farComputer = std::make_shared<plat::cable::HidRecorder>();
    auto thisComputer = std::make_shared<plat::cable::HidRecorder>();
    cable->setHidSink(1, farComputer);
    cable->setHidSink(0, thisComputer);

    const auto framed = frameMouseReport(absoluteMouseReport(kButtonLeft, 0, 1439, 899, 1440, 900), true);
    ASSERT_EQ(link.sendHIDPacket(kHidTypeMouseOrConsumer, framed.data()), 1);
    const HidReport key = keyboardReport(0x02, usageForKeyCode(0));
    ASSERT_EQ(link.sendHIDPacket(kHidTypeKeyboard, key.data()), 1);

    std::vector<std::array<uint8_t, 16>> blocks;
    // Only commands starting with 0xD9 carry reports; anything else in the log is skipped so the
    // count of two holds.
    for (const auto& r : cable->commandLog(0))
        if (r.cdb[0] == 0xD9) blocks.push_back(r.cdb);
    ASSERT_EQ(blocks.size(), 2u);
    // Bytes 14-15 are the link's own signature.
    EXPECT_THAT(blocks[0], ElementsAreArray<uint8_t>({0xD9, 0x33, 0x01, 0x01, 0x00, 0xFE, 0x07, 0xFD, 0x07, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 'Q', 'R'}));
    // The keyboard report starts right at byte 2, whereas the mouse block has the framing 1 there
    // and its buttons at byte 3.
    EXPECT_THAT(blocks[1], ElementsAreArray<uint8_t>({0xD9, 0x34, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 'Q', 'R'}));
    ASSERT_EQ(cable->hidInput(1).size(), 2u);
    EXPECT_EQ(cable->hidInput(1)[0].report[1], 0x01);

    // The far end's sink gets both, in order; a report for this side (type 3) goes to ours.
    ASSERT_EQ(link.sendHIDPacket(kHidTypeLocalMouse, framed.data()), 1);
    // Read after the third send, so a count of two also proves the type 3 report did not reach the
    // far computer.
    const auto far = farComputer->records();
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far[0].type, 1);
    EXPECT_EQ(far[1].type, 2);
    // The sink's 12 bytes are bytes 2 to 13 of the block, without the two leading bytes and the
    // signature.
    EXPECT_THAT(far[1].report, ElementsAreArray<uint8_t>({0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(thisComputer->records().size(), 1u);
    EXPECT_EQ(thisComputer->records()[0].type, 3);

    // The far end pulled out: its computer has no device to press anything with any more.
    cable->unplug(1);
    // The result is left unchecked; what matters is that the far computer's record count stays at
    // two.
    link.sendHIDPacket(kHidTypeMouseOrConsumer, framed.data());
    EXPECT_EQ(farComputer->records().size(), 2u);
}

}  // namespace
}  // namespace km::test
