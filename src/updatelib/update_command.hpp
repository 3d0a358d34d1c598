#pragma once
// The update library's command blocks and the rule that turns sense data into a result
// code. Vendor blocks carry "QR" in bytes 14-15; the standard MMC blocks go out as 16-byte
// blocks with bytes 10-15 zero. Pure functions: the transporter sends what these build.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/scsi/scsi_channel.hpp"

namespace qorupdate {

// Result codes of one command: 0 success, the sense table's codes, and the library's own.
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kNoSense = 4;          // no sense: time-out, transport error, no buffer
inline constexpr uint16_t kChipIdNoSense = 0x1B;  // F0 00 00 that failed without sense
inline constexpr uint16_t kIsoMismatch = 13;      // an image chunk still differs after its last try
inline constexpr uint16_t kTableNotValid = 19;    // init table not valid or unreadable
inline constexpr uint16_t kItbWriteFailed = 144;
inline constexpr uint16_t kItbReadFailed = 145;
inline constexpr uint16_t kItbDiffers = 146;
inline constexpr uint16_t kBusTestFailed = 147;
inline constexpr uint16_t kFailed = 0xFFFF;       // no interface, a short read, an unknown sense

// Sense byte 2 (whole), 12 and 13 to the result code.
uint16_t senseResult(const plat::ScsiSense& sense);

// One command: block, data direction and the data length it carries.
struct Command {
    plat::ScsiCdb cdb{};
    plat::ScsiDirection direction = plat::ScsiDirection::None;
    size_t length = 0;
    bool operator==(const Command&) const = default;
};

namespace cmd {
// Vendor blocks.
Command speedStatus();                           // F0 00 02, in 64
Command chipIdF0();                              // F0 00 00, in 12
Command firmwareVersion();                       // F0 00 00, in 64
Command chipIdC0();                              // C0 00 00 (no QR), in 12
Command oldInitTable();                          // FC (no QR), in 512
Command flashKind();                             // D8 00 01, in 2
Command remoteHostStatus();                      // D8 00 03 00 00, in 16
Command setItemStatus(uint8_t item, uint8_t status, uint8_t lun);
Command checkInitTable(bool nor);                // F0 01 [1 NOR, 0 NAND], in 2
Command reloadInitTable(uint8_t table);          // F0 02
Command writeSram(uint32_t address, uint16_t count, size_t length);
Command readSram(uint32_t address, uint16_t count);
Command setNorExtFunc(bool on);                  // F0 0B
Command set51Clock(uint8_t mode, uint16_t time0, uint16_t time1);
Command changeCdromRw();                         // F0 13
Command nandReadId(uint8_t chip);                // E0 00, in 6
Command nandEraseBlock(uint32_t block);          // E0 01
Command nandWriteSector(uint32_t sector, uint16_t offset);
Command nandReadSector(uint32_t sector, uint16_t offset);
Command nandEnableChip(unsigned chip);           // E0 05
Command nandSetSpare(std::span<const uint8_t, 4> spare);
Command nandBusMode(unsigned bits);              // E0 0B
Command nandEccMode(unsigned bits);              // E0 0E
Command nandReadInitTable(unsigned table);
Command nandWriteInitTable(unsigned table, size_t length = 512);
Command nandReadVl(uint8_t sector);
Command nandWriteVl(uint8_t sector);
Command nandReadPw(unsigned table);
Command nandWritePw(unsigned table, size_t length = 512);
Command norReadId(uint8_t chip);                 // E1 00, in 3
Command norEraseChip(bool second, uint8_t option);
Command norEraseStatus(bool second);
Command norReadSectors(uint32_t sector, uint16_t count);
Command norWriteSectors(uint32_t sector, uint16_t count, uint8_t writeFunc, uint8_t writeFunc2);
// Standard MMC blocks.
Command read10(uint32_t lba, uint16_t blocks, size_t length);
Command write10(uint32_t lba, uint16_t blocks, size_t length);
Command closeTrackSession();                     // 5B
Command blank();                                 // A1
// WRITE(10) as a 10-byte block (this channel carries every block in 16 bytes; 10-15 stay 0).
Command writeBlock10(uint32_t lba, uint16_t blocks, size_t length);
Command turnOffLed();                            // START STOP UNIT 1B, byte 4 = 2
Command readCapacity();                          // READ CAPACITY(10) 25, in 8
}  // namespace cmd

// Spare bytes of the firmware block for a chip version: 66 77 '<v>' FF for versions 1-5,
// else 46 57 FF FF.
std::array<uint8_t, 4> firmwareSpare(unsigned chipVersion);

}  // namespace qorupdate
