// The command blocks the library sends, as one table, and the sense-to-result table.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "updatelib/update_command.hpp"

using namespace qorupdate;
using plat::ScsiDirection;

namespace {

// Gives the block in the form the table writes it: two uppercase digits per byte, in groups of
// four bytes. The expected strings hold 16 bytes and three spaces, 35 characters, so a block of
// another size can't match them.
std::string hex(const plat::ScsiCdb& c) {
    std::string s;
    // Two digits and the terminating zero need three bytes, and snprintf is bounded by the buffer
    // size.
    char b[4];
    for (size_t i = 0; i < c.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", c[i]);
        s += b;
        // A space follows bytes 3, 7 and 11. Byte 15 also ends a group, but a space after it would
        // break the match with every row.
        if (i % 4 == 3 && i != 15) s += ' ';
    }
    return s;
}

// One expected command. The builder is a std::function so that a row can hold either a plain
// function without arguments or a lambda that fixes the arguments. The name becomes part of the
// test's name, so it must be unique and use letters, digits and underscores only.
struct Golden {
    const char* name;
    std::function<Command()> build;
    const char* block;
    ScsiDirection dir;
    size_t length;
};

// Short names keep each row of the table on one line.
constexpr auto In = ScsiDirection::In;
constexpr auto Out = ScsiDirection::Out;
constexpr auto None = ScsiDirection::None;


// Arguments are chosen so that a swapped byte shows. Byte order differs between commands: 0x12345
// appears as 00 01 23 45 in nandErase but as 45 23 01 00 in nandWrite. The enable rows clear one
// bit of FF: chip 1 gives FD, chip 7 gives 7F. Chip 9 gives FE like chip 0, so the number doesn't
// wrap modulo 8, which would give FD. In read10, block 96 is 00 00 00 60 in bytes 2 to 5 and the
// count 2 ends in byte 8.
const Golden kGolden[] = {
    {"speed", cmd::speedStatus, "F0000200 00000000 00000000 00005152", In, 64},
    {"chipIdF0", cmd::chipIdF0, "F0000000 00000000 00000000 00005152", In, 12},
    {"fwVersion", cmd::firmwareVersion, "F0000000 00000000 00000000 00005152", In, 64},
    {"chipIdC0", cmd::chipIdC0, "C0000000 00000000 00000000 00000000", In, 12},
    {"oldInitTable", cmd::oldInitTable, "FC000000 00000000 00000000 00000000", In, 512},
    {"flashInfo", cmd::flashKind, "D8000100 00000000 00000000 00005152", In, 2},
    {"hostStatus", cmd::remoteHostStatus, "D8000300 00000000 00000000 00005152", In, 16},
    {"itemStatus", [] { return cmd::setItemStatus(6, 0, 1); }, "D8010600 00010000 00000000 00005152", None, 0},
    {"checkNor", [] { return cmd::checkInitTable(true); }, "F0010100 00000000 00000000 00005152", In, 2},
    {"checkNand", [] { return cmd::checkInitTable(false); }, "F0010000 00000000 00000000 00005152", In, 2},
    {"reload", [] { return cmd::reloadInitTable(1); }, "F0020100 00000000 00000000 00005152", None, 0},
    {"writeSram", [] { return cmd::writeSram(0, 16, 5000); }, "F0070000 00000000 10000000 00005152", Out, 5000},
    {"readSram", [] { return cmd::readSram(0, 16); }, "F0080000 00000000 10000000 00005152", In, 8192},
    {"extOff", [] { return cmd::setNorExtFunc(false); }, "F00B0000 00000000 00000000 00005152", None, 0},
    {"extOn", [] { return cmd::setNorExtFunc(true); }, "F00B0100 00000000 00000000 00005152", None, 0},
    {"clock", [] { return cmd::set51Clock(14, 0xFC18, 0xEC78); }, "F0120E18 FC78EC00 00000000 00005152", None, 0},
    {"cdromRw", cmd::changeCdromRw, "F0130000 00000000 00000000 00005152", None, 0},
    {"nandId", [] { return cmd::nandReadId(0); }, "E0000000 00000000 00000000 00005152", In, 6},
    {"nandErase", [] { return cmd::nandEraseBlock(0x12345); }, "E0010000 00012345 00000000 00005152", None, 0},
    {"nandWrite", [] { return cmd::nandWriteSector(0x12345, 0x0102); }, "E0020201 45230100 00000000 00005152", Out, 512},
    {"nandRead", [] { return cmd::nandReadSector(33, 0); }, "E0030000 21000000 00000000 00005152", In, 512},
    {"enable0", [] { return cmd::nandEnableChip(0); }, "E005FE00 00000000 00000000 00005152", None, 0},
    {"enable1", [] { return cmd::nandEnableChip(1); }, "E005FD00 00000000 00000000 00005152", None, 0},
    {"enable7", [] { return cmd::nandEnableChip(7); }, "E0057F00 00000000 00000000 00005152", None, 0},
    {"enable9", [] { return cmd::nandEnableChip(9); }, "E005FE00 00000000 00000000 00005152", None, 0},
    {"spare1", [] { return cmd::nandSetSpare(firmwareSpare(1)); }, "E0076677 31FF0000 00000000 00005152", None, 0},
    {"spare2", [] { return cmd::nandSetSpare(firmwareSpare(2)); }, "E0076677 32FF0000 00000000 00005152", None, 0},
    {"spareOther", [] { return cmd::nandSetSpare(firmwareSpare(7)); }, "E0074657 FFFF0000 00000000 00005152", None, 0},
    {"bus16", [] { return cmd::nandBusMode(16); }, "E00B0200 00000000 00000000 00005152", None, 0},
    {"bus8", [] { return cmd::nandBusMode(8); }, "E00B0100 00000000 00000000 00005152", None, 0},
    {"ecc4", [] { return cmd::nandEccMode(4); }, "E00E0400 00000000 00000000 00005152", None, 0},
    {"ecc12", [] { return cmd::nandEccMode(12); }, "E00E0C00 00000000 00000000 00005152", None, 0},
    {"ecc14", [] { return cmd::nandEccMode(14); }, "E00E0E00 00000000 00000000 00005152", None, 0},
    {"readItb0", [] { return cmd::nandReadInitTable(0); }, "E0110000 00000000 00000000 00005152", In, 512},
    {"readItb1", [] { return cmd::nandReadInitTable(1); }, "E0110100 00000000 00000000 00005152", In, 512},
    {"writeItb0", [] { return cmd::nandWriteInitTable(0); }, "E0120000 00000000 00000000 00005152", Out, 512},
    {"writeItb1", [] { return cmd::nandWriteInitTable(1); }, "E0120100 00000000 00000000 00005152", Out, 512},
    {"readVl", [] { return cmd::nandReadVl(61); }, "E0133D00 00000000 00000000 00005152", In, 512},
    {"writeVl", [] { return cmd::nandWriteVl(63); }, "E0143F00 00000000 00000000 00005152", Out, 512},
    {"readPw", [] { return cmd::nandReadPw(1); }, "E0170100 00000000 00000000 00005152", In, 512},
    {"writePw", [] { return cmd::nandWritePw(0); }, "E0180000 00000000 00000000 00005152", Out, 512},
    {"norId", [] { return cmd::norReadId(1); }, "E1000100 00000000 00000000 00005152", In, 3},
    {"norErase", [] { return cmd::norEraseChip(false, 16); }, "E1020000 0000A000 00100000 00005152", None, 0},
    {"norStatus", [] { return cmd::norEraseStatus(false); }, "E1020000 0000B000 00000000 00005152", In, 1},
    {"norRead", [] { return cmd::norReadSectors(32, 1); }, "E1030000 00200000 01000000 00005152", In, 512},
    {"norWrite", [] { return cmd::norWriteSectors(128, 128, 2, 0); }, "E1040000 00800200 80000000 00005152", Out, 65536},
    {"norWriteSst", [] { return cmd::norWriteSectors(64, 64, 2, 0); }, "E1040000 00400200 40000000 00005152", Out, 32768},
    {"norWriteAtmel", [] { return cmd::norWriteSectors(0, 128, 0, 16); }, "E1040000 00000000 80100000 00005152", Out, 65536},
    {"read10", [] { return cmd::read10(96, 2, 4096); }, "28000000 00600000 02000000 00000000", In, 4096},
    {"write10", [] { return cmd::write10(32, 32, 65536); }, "2A000000 00200000 20000000 00000000", Out, 65536},
    {"close", cmd::closeTrackSession, "5B000000 00000000 00000000 00000000", None, 0},
    {"blank", cmd::blank, "A1000000 00000000 00000000 00000000", None, 0},
    {"writeBlock10", [] { return cmd::writeBlock10(0x12345, 128, 262144); }, "2A000001 23450000 80000000 00000000", Out, 262144},
    {"turnOffLed", cmd::turnOffLed, "1B000000 02000000 00000000 00000000", None, 0},
    {"readCapacity", cmd::readCapacity, "25000000 00000000 00000000 00000000", In, 8},
};

// The fixture holds no state; each row of the table arrives as the test's parameter.
class GoldenBlock : public ::testing::TestWithParam<Golden> {};

// The builder runs inside the test, not while the table is set up, so a failing one is reported
// under its own row's name.
TEST_P(GoldenBlock, BuildsTheBlockDirectionAndLength) {
    const Golden& g = GetParam();
    const Command c = g.build();
    // The three checks are EXPECT, so one run shows each part that differs. The block alone is not
    // enough: chipIdF0 and fwVersion have identical blocks and differ only in the length, 12
    // against 64.
    EXPECT_EQ(hex(c.cdb), g.block);
    EXPECT_EQ(c.direction, g.dir);
    EXPECT_EQ(c.length, g.length);
}

// ValuesIn copies the rows during static initialisation, so the table must stay above this line in
// the same source file. The lambda names each case after its row, for example "speed" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(UpdateCommands, GoldenBlock, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// Key, asc and ascq all count in the lookup: 09/86/00 gives 0x86, but 09/86/01 gives 0xFFFF.
TEST(SenseResult, MapsEveryRowOfTheTable) {
    struct Row {
        uint8_t key, asc, ascq;
        // Sixteen bits wide because 0xFFFF has to fit beside the one-byte codes.
        uint16_t code;
    };
    // All-zero sense gives 4, not 0. Under key 09 the code equals asc in the rows for 80, 86 and
    // 89, while with asc 91 it equals ascq: 09/91/90 gives 0x90. The last four rows pin 0xFFFF for
    // near misses, such as 05/21/00 beside 05/20/00, which gives 6.
    const Row rows[] = {
        {0x00, 0x00, 0x00, 4},    {0x02, 0x3A, 0x00, 5},    {0x06, 0x3F, 0x0E, 5},    {0x05, 0x20, 0x00, 6},
        {0x07, 0x27, 0x00, 6},    {0x05, 0x24, 0x00, 7},    {0x06, 0x28, 0x00, 8},    {0x09, 0x80, 0x00, 0x80},
        {0x09, 0x86, 0x00, 0x86}, {0x09, 0x89, 0x00, 0x89}, {0x09, 0x91, 0x90, 0x90}, {0x09, 0x91, 0x91, 0x91},
        {0x09, 0x8A, 0x00, 0xFFFF}, {0x09, 0x86, 0x01, 0xFFFF}, {0x05, 0x21, 0x00, 0xFFFF}, {0x03, 0x0C, 0x00, 0xFFFF},
    };
    for (const Row& r : rows) {
        // The values go through a built sense buffer, so the positions at which senseResult reads
        // them are tested too. The casts make the message print numbers, since a uint8_t would be
        // streamed as a character; they appear in decimal, 0x3A as 58.
        EXPECT_EQ(senseResult(plat::fixedSense(r.key, r.asc, r.ascq)), r.code)
            << int(r.key) << "/" << int(r.asc) << "/" << int(r.ascq);
    }
}

}  // namespace
