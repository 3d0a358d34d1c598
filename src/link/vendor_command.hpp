#pragma once
// The cable chip's vendor command blocks and the rules that read its replies: the 16-byte
// block ("QR" at bytes 14-15), the sense-to-result mapping, the IC version rule and the
// speed rule. Pure functions, shared by the transporter and its tests.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/scsi/scsi_channel.hpp"

namespace qor {

// Link result codes with names; every other nonzero code is a plain failure.
enum : uint16_t {
    QorEng_Err_Tx_Tx_Conflict = 0x86,
    QorEng_Err_Tx_No_image = 0x87,
    QorEng_Err_Tx_Rx_Image_Conflict = 0x88,
    QorEng_Err_Tx_Tx_Image_Conflict = 0x89,
    QorEng_Err_Request_Resend_Last_Packet = 0x90,
    QorEng_Err_Request_Remove_Last_Packet = 0x91,
};

inline constexpr uint16_t kResultOk = 0;
inline constexpr uint16_t kResultNotRun = 1;      // preset: the command never reached the chip
inline constexpr uint16_t kResultIoFailure = 4;   // no sense: time-out, transport error, no buffer
inline constexpr uint16_t kResultUnknownSense = 0xFFFF;

inline constexpr uint8_t kSpeedFull = 0x11;
inline constexpr uint8_t kSpeedHigh = 0x20;

// A block whose leading bytes are `head`; the unnamed bytes stay 0.
plat::ScsiCdb vendorCdb(std::initializer_list<uint8_t> head);

// Sense byte 2 (taken whole), 12 and 13 to the link result code.
uint16_t resultFromSense(const plat::ScsiSense& sense);

// IC version 1 or 2 from device info bytes 6-11.
int icVersionFromVersionBytes(std::span<const uint8_t, 6> v);

// Local speed code << 8 | remote speed code from a 64-byte speed status block; 0 when
// bytes 13 and 14 disagree.
uint16_t busTypeFromSpeedStatus(std::span<const uint8_t> block);

// Whether a block carries keystrokes or pointer data that must not reach a log.
bool isHidCommand(const plat::ScsiCdb& cdb);

}  // namespace qor
