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

// Sense byte 2 (whole), 12 and 13 to the result code (the transporter's getQorSenseKeyResult).
uint16_t senseResult(const plat::ScsiSense& sense);

// One command: block, data direction and the data length it carries.
struct Command {
    plat::ScsiCdb cdb{};
    plat::ScsiDirection direction = plat::ScsiDirection::None;
    size_t length = 0;
    bool operator==(const Command&) const = default;
};

// The builders carry the name of the transporter call that sends each block.
namespace cmd {
// Vendor blocks.
Command speedStatus();                           // getSpeedStatus: F0 00 02, in 64
Command chipIdF0();                              // qor_GetChipId_F000_D: F0 00 00, in 12
Command firmwareVersion();                       // getFWVersion: F0 00 00, in 64
Command chipIdC0();                              // qor_GetChipId_C000_D: C0 00 00 (no QR), in 12
Command oldInitTable();                          // qor_5146InitTable_Read_D: FC (no QR), in 512
Command flashKind();                             // getFlashInfo: D8 00 01, in 2
Command remoteHostStatus();                      // getRemoteHostStatus: D8 00 03 00 00, in 16
Command setItemStatus(uint8_t item, uint8_t status, uint8_t lun);  // qor_SetItemStatus_1
Command checkInitTable(bool nor);                // qor_CheckInitTable: F0 01 [1 NOR, 0 NAND], in 2
Command reloadInitTable(uint8_t table);          // o_nan_ReloadInitTable: F0 02
Command writeSram(uint32_t address, uint16_t count, size_t length);  // qorWriteFwToSRAM
Command readSram(uint32_t address, uint16_t count);  // qorReadFwFromSRAM
Command setNorExtFunc(bool on);                  // qorSetNorExtFuncFlag: F0 0B
Command set51Clock(uint8_t mode, uint16_t time0, uint16_t time1);  // qor_Set51Clock
Command changeCdromRw();                         // changeCDRomRW: F0 13
Command nandReadId(uint8_t chip);                // o_nan_ReadFlashId: E0 00, in 6
Command nandEraseBlock(uint32_t block);          // o_nan_ErashBlock: E0 01
Command nandWriteSector(uint32_t sector, uint16_t offset);  // o_nan_WriteSector
Command nandReadSector(uint32_t sector, uint16_t offset);  // o_nan_ReadSector
Command nandEnableChip(unsigned chip);           // o_nan_EnableChip: E0 05
Command nandSetSpare(std::span<const uint8_t, 4> spare);  // o_nan_SetSpareData
Command nandBusMode(unsigned bits);              // o_nan_SetBitsBusMode: E0 0B
Command nandEccMode(unsigned bits);              // o_nan_SetECCMode: E0 0E
Command nandReadInitTable(unsigned table);       // o_nan_ReadInitTable
Command nandWriteInitTable(unsigned table, size_t length = 512);  // o_nan_WriteInitTable
Command nandReadVl(uint8_t sector);              // o_nan_ReadVirtualLun
Command nandWriteVl(uint8_t sector);             // o_nan_WriteVirtualLun
Command nandReadPw(unsigned table);              // o_nan_PW_Table_Read
Command nandWritePw(unsigned table, size_t length = 512);  // o_nan_PW_Table_Write
Command norReadId(uint8_t chip);                 // o_nor_ReadFlashId: E1 00, in 3
Command norEraseChip(bool second, uint8_t option);  // o_nor_EraseChip_new
Command norEraseStatus(bool second);             // o_nor_EraseChip_Status
Command norReadSectors(uint32_t sector, uint16_t count);  // o_nor_ReadSector
Command norWriteSectors(uint32_t sector, uint16_t count, uint8_t writeFunc, uint8_t writeFunc2);  // o_nor_WriteSector
// Standard MMC blocks.
Command read10(uint32_t lba, uint16_t blocks, size_t length);  // sys_Read
Command write10(uint32_t lba, uint16_t blocks, size_t length);  // sys_Write
Command closeTrackSession();                     // sys_CdrwCloseSession: 5B
Command blank();                                 // sys_EraseCdrwMedia: A1
// WRITE(10) as a 10-byte block (this channel carries every block in 16 bytes; 10-15 stay 0).
Command writeBlock10(uint32_t lba, uint16_t blocks, size_t length);  // sys_WriteBlock
Command turnOffLed();                            // sys_TurnOffLED_D: START STOP UNIT 1B, byte 4 = 2
Command readCapacity();                          // sys_ReadCapacittBlockCount: READ CAPACITY(10) 25, in 8
}  // namespace cmd

// Spare bytes of the firmware block for a chip version: 66 77 '<v>' FF for versions 1-5,
// else 46 57 FF FF.
std::array<uint8_t, 4> firmwareSpare(unsigned chipVersion);

}  // namespace qorupdate
