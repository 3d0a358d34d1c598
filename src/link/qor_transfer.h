#pragma once
// The link transport's flat interface (libQorTransfer.so). Every function acts on the
// library's default link endpoint; results are ints as documented per function group:
// 1 success / 0 failure for the boolean functions, counts for the queue and device-list
// functions, -1 receive queue empty, -2 bad argument or no transporter, -3 send queue
// full, -4 link not open.
//
// Configuration of the default endpoint (read once, at the first call):
// - "<library folder>/QorTransfer.framework/Info.plist": keys idVendor and idProduct
//   (integers, the cable's USB ids) and optionally CableSocket (string, the socket of an
//   emulated cable server).
// - Environment LINKDESK_CABLE_SOCKET: the socket of an emulated cable server; overrides
//   CableSocket. LINKDESK_CABLE_END ("0" or "1") claims that end of the emulated cable;
//   without it the server assigns the first free end.
// - Neither set: the real cable through the system's SCSI devices.

#include <stdint.h>

#ifdef __cplusplus
#include "platform/core/plist.hpp"

// The device list filled by Qor_ReadDevicesInfo: one dictionary per cable with the keys
// "Device_Product_Name", "Device_Product_ID" and "Device_Vender_ID".
typedef plat::plist::Array* QorDeviceArrayRef;

extern "C" {
#endif

int Qor_Open(void);
void Qor_Close(void);
int Qor_ReadDevicesInfo(QorDeviceArrayRef* list);
int Qor_SendData(const uint8_t* payload);   // 65,516 bytes
int Qor_ReadData(void* buffer);             // room for 65,516 bytes
int Qor_SendHIDPacket(int type, const void* report);  // 14 bytes readable, 12 sent
int Qor_GetFunctionType(uint8_t* out);
int Qor_GetSideType(uint8_t* out);
int Qor_SetDeviceMode(int mode);
int Qor_GetDeviceMode(char* out);
int Qor_GetIOSGenderStatus(uint8_t* out);
int Qor_GetGenderStatus(uint8_t* out);
long Qor_IsVanTrelDevice(void);
int Qor_GetPHY1Alive(uint32_t* out);
int Qor_USBRestart(void);
int Qor_GetVoiceOverState(uint8_t* out);

#ifdef __cplusplus
}
#endif
