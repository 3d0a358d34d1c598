/*
 * Turns an operation and its arguments into a ready command: a block, a data direction and a
 * number of data bytes. The builders start from a zeroed block and set just the bytes that matter,
 * mostly through a few private helpers that fix where address and count fields lie. Multi-byte
 * fields do not share one byte order, so a new builder has to pick its helper by layout. Nothing
 * here keeps state or reports an error: several builders map an unexpected argument to a default.
 */
#include "updatelib/update_command.hpp"

namespace qorupdate {

uint16_t senseResult(const plat::ScsiSense& s) {
    // The table itself is the platform layer's; a change of kFailed alone stops the build here
    // instead of leaving two codes for an unknown sense.
    static_assert(kFailed == 0xFFFF, "an unknown sense is the chip's 0xFFFF");
    return plat::chipResultFromSense(s);
}

namespace {

using plat::ScsiDirection;

// The head fills the block from byte 0 and the rest stays zero. With `qr` set it must stay within
// 14 bytes, since 'Q' and 'R' are written after it and would replace its end.
Command vendor(std::initializer_list<uint8_t> head, ScsiDirection dir = ScsiDirection::None, size_t len = 0,
               bool qr = true) {
    Command c;
    size_t i = 0;
    for (uint8_t b : head) c.cdb[i++] = b;
    if (qr) {
        c.cdb[14] = 'Q';
        c.cdb[15] = 'R';
    }
    c.direction = dir;
    c.length = len;
    return c;
}

void be32(plat::ScsiCdb& c, int at, uint32_t v) {
    c[at] = uint8_t(v >> 24);
    c[at + 1] = uint8_t(v >> 16);
    c[at + 2] = uint8_t(v >> 8);
    c[at + 3] = uint8_t(v);
}

void be16(plat::ScsiCdb& c, int at, uint16_t v) {
    c[at] = uint8_t(v >> 8);
    c[at + 1] = uint8_t(v);
}

// Big-endian address in bytes 2-5, count in bytes 7-8: sector 0x12345 with count 8 gives 00 01 23
// 45, then 00 08. Bytes 6 and 9 stay zero, which leaves them free for norWriteSectors.
Command addressed(uint8_t op, uint8_t sub, uint32_t address, uint16_t count, ScsiDirection dir, size_t len) {
    Command c = vendor({op, sub}, dir, len);
    be32(c.cdb, 2, address);
    be16(c.cdb, 7, count);
    return c;
}

// Low byte first, the reverse of addressed(): sector 0x12345 goes out as 45 23 01 00 in bytes 4-7,
// offset 0x0102 as 02 01 in bytes 2-3.
Command nandSector(uint8_t sub, uint32_t sector, uint16_t offset, ScsiDirection dir) {
    Command c = vendor({0xE0, sub, uint8_t(offset), uint8_t(offset >> 8), uint8_t(sector), uint8_t(sector >> 8),
                        uint8_t(sector >> 16), uint8_t(sector >> 24)},
                       dir, 512);
    return c;
}

Command mmc10(uint8_t op, uint32_t lba, uint16_t blocks, ScsiDirection dir, size_t len) {
    Command c;
    c.cdb[0] = op;
    be32(c.cdb, 2, lba);
    be16(c.cdb, 7, blocks);
    c.direction = dir;
    c.length = len;
    return c;
}

}  // namespace

namespace cmd {

Command speedStatus() { return vendor({0xF0, 0x00, 0x02}, ScsiDirection::In, 64); }
Command chipIdF0() { return vendor({0xF0, 0x00, 0x00}, ScsiDirection::In, 12); }
// Same block as chipIdF0; the length alone tells the two apart, also when Commands are compared.
Command firmwareVersion() { return vendor({0xF0, 0x00, 0x00}, ScsiDirection::In, 64); }
Command chipIdC0() { return vendor({0xC0, 0x00, 0x00}, ScsiDirection::In, 12, false); }
Command oldInitTable() { return vendor({0xFC}, ScsiDirection::In, 512, false); }
Command flashKind() { return vendor({0xD8, 0x00, 0x01}, ScsiDirection::In, 2); }
Command remoteHostStatus() { return vendor({0xD8, 0x00, 0x03, 0x00, 0x00}, ScsiDirection::In, 16); }
Command setItemStatus(uint8_t item, uint8_t status, uint8_t lun) {
    return vendor({0xD8, 0x01, item, status, 0x00, lun});
}
Command checkInitTable(bool nor) { return vendor({0xF0, 0x01, uint8_t(nor ? 1 : 0)}, ScsiDirection::In, 2); }
Command reloadInitTable(uint8_t table) { return vendor({0xF0, 0x02, table}); }
// The byte length is the caller's own figure, where readSram derives it as count * 512.
Command writeSram(uint32_t address, uint16_t count, size_t length) {
    return addressed(0xF0, 0x07, address, count, ScsiDirection::Out, length);
}
Command readSram(uint32_t address, uint16_t count) {
    return addressed(0xF0, 0x08, address, count, ScsiDirection::In, size_t(count) * 512);
}
Command setNorExtFunc(bool on) { return vendor({0xF0, 0x0B, uint8_t(on ? 1 : 0)}); }
// Both 16-bit values go low byte first: t0 = 0x1234 puts 34 in byte 3 and 12 in byte 4.
Command set51Clock(uint8_t mode, uint16_t t0, uint16_t t1) {
    return vendor({0xF0, 0x12, mode, uint8_t(t0), uint8_t(t0 >> 8), uint8_t(t1), uint8_t(t1 >> 8)});
}
Command changeCdromRw() { return vendor({0xF0, 0x13}); }
Command nandReadId(uint8_t chip) { return vendor({0xE0, 0x00, chip}, ScsiDirection::In, 6); }
Command nandEraseBlock(uint32_t block) {
    Command c = vendor({0xE0, 0x01});
    // Big-endian in bytes 4-7, the place where nandSector puts its sector number low byte first.
    be32(c.cdb, 4, block);
    return c;
}
Command nandWriteSector(uint32_t sector, uint16_t offset) { return nandSector(0x02, sector, offset, ScsiDirection::Out); }
Command nandReadSector(uint32_t sector, uint16_t offset) { return nandSector(0x03, sector, offset, ScsiDirection::In); }
Command nandEnableChip(unsigned chip) {
    // The mask is active low: one zero bit picks the chip, so chip 2 gives 0xFB. Numbers above 7
    // have no bit in the byte and fall back to 0xFE, the mask of chip 0.
    const uint8_t mask = chip <= 7 ? uint8_t(~(1u << chip)) : uint8_t(0xFE);
    return vendor({0xE0, 0x05, mask});
}
Command nandSetSpare(std::span<const uint8_t, 4> s) { return vendor({0xE0, 0x07, s[0], s[1], s[2], s[3]}); }
Command nandBusMode(unsigned bits) { return vendor({0xE0, 0x0B, uint8_t(bits == 16 ? 2 : 1)}); }
// Up to 4 gives 4, 5 to 12 give 12 and anything higher gives 14, so a request for 8 sends 12.
Command nandEccMode(unsigned bits) { return vendor({0xE0, 0x0E, uint8_t(bits < 5 ? 4 : bits < 13 ? 12 : 14)}); }
// Table 1 sends 1; 0, 2 or another number sends 0. The other builders that take `t` do the same.
Command nandReadInitTable(unsigned t) { return vendor({0xE0, 0x11, uint8_t(t == 1)}, ScsiDirection::In, 512); }
Command nandWriteInitTable(unsigned t, size_t len) { return vendor({0xE0, 0x12, uint8_t(t == 1)}, ScsiDirection::Out, len); }
Command nandReadVl(uint8_t s) { return vendor({0xE0, 0x13, s}, ScsiDirection::In, 512); }
Command nandWriteVl(uint8_t s) { return vendor({0xE0, 0x14, s}, ScsiDirection::Out, 512); }
Command nandReadPw(unsigned t) { return vendor({0xE0, 0x17, uint8_t(t == 1)}, ScsiDirection::In, 512); }
Command nandWritePw(unsigned t, size_t len) { return vendor({0xE0, 0x18, uint8_t(t == 1)}, ScsiDirection::Out, len); }
Command norReadId(uint8_t chip) { return vendor({0xE1, 0x00, chip}, ScsiDirection::In, 3); }
Command norEraseChip(bool second, uint8_t option) {
    return vendor({0xE1, 0x02, 0, 0, 0, 0, uint8_t(second ? 0xA1 : 0xA0), 0, 0, option});
}
// Shares its opcode bytes with norEraseChip: B0 or B1 in byte 6, instead of A0 or A1, makes it a
// one-byte status read.
Command norEraseStatus(bool second) {
    return vendor({0xE1, 0x02, 0, 0, 0, 0, uint8_t(second ? 0xB1 : 0xB0)}, ScsiDirection::In, 1);
}
Command norReadSectors(uint32_t sector, uint16_t count) {
    return addressed(0xE1, 0x03, sector, count, ScsiDirection::In, size_t(count) * 512);
}
Command norWriteSectors(uint32_t sector, uint16_t count, uint8_t writeFunc, uint8_t writeFunc2) {
    Command c = addressed(0xE1, 0x04, sector, count, ScsiDirection::Out, size_t(count) * 512);
    // Set after addressed(), which leaves both bytes zero. A count of 128 carries 128 * 512 =
    // 65536 data bytes.
    c.cdb[6] = writeFunc;
    c.cdb[9] = writeFunc2;
    return c;
}
Command read10(uint32_t lba, uint16_t blocks, size_t len) { return mmc10(0x28, lba, blocks, ScsiDirection::In, len); }
Command write10(uint32_t lba, uint16_t blocks, size_t len) { return mmc10(0x2A, lba, blocks, ScsiDirection::Out, len); }
Command closeTrackSession() { return mmc10(0x5B, 0, 0, ScsiDirection::None, 0); }
Command blank() { return mmc10(0xA1, 0, 0, ScsiDirection::None, 0); }
Command writeBlock10(uint32_t lba, uint16_t blocks, size_t len) { return mmc10(0x2A, lba, blocks, ScsiDirection::Out, len); }
Command turnOffLed() {
    Command c;
    c.cdb[0] = 0x1B;
    c.cdb[4] = 0x02;
    return c;
}
Command readCapacity() {
    Command c;
    c.cdb[0] = 0x25;
    c.direction = ScsiDirection::In;
    c.length = 8;
    return c;
}

}  // namespace cmd

std::array<uint8_t, 4> firmwareSpare(unsigned v) {
    // Version 3 gives 66 77 33 FF, the third byte being the ASCII digit; 0 and 6 both get the
    // fallback.
    if (v >= 1 && v <= 5) return {0x66, 0x77, uint8_t('0' + v), 0xFF};
    return {0x46, 0x57, 0xFF, 0xFF};
}

}  // namespace qorupdate
