#pragma once
// The device update library's flat interface (lib7351DUVAZ.so). Every function acts on the
// library's default device manager, created by Qor_Initialize. Results are the update API
// results: 0 success, -1 the manager could not be created, -2 bad argument or the device
// could not be opened or probed (or is busy with an update), -5 not open, -6 not
// initialised, -7 no such device or the chip may not be updated, -11 no image, an
// unreadable image, or one that is empty, not whole 2,048-byte blocks or larger than the
// CD area.
//
// Configuration: "<library folder>/7351DUVAZ.framework/Info.plist" with idVendors and
// idProducts (arrays of integers), productName and optionally productNames (the maker's
// product names) and CableSocket; the resources (SRAM code and firmware) in
// "7351DUVAZ.framework/Resources" (the build puts stand-ins for the emulated cable there).
//
// Qor_Initialize's thread: plug and unplug notifications are handled on the plat::RunLoop
// running there; a thread without one (a Qt program's main thread) gets them on the device
// discovery's own thread, and must move them to its own (the update tool does). LINKDESK_CABLE_SOCKET and
// LINKDESK_CABLE_END choose an emulated cable server as for the link library.
//
// Progress and results arrive as notifications in the process's notification centre.
//
// The link library exports functions of the same names with other signatures: a program
// links one of the two libraries, never both.

#include <stdint.h>

// The library is built with hidden visibility; only these names are shown.
#define QOR_UPDATE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#include "platform/core/plist.hpp"
typedef plat::plist::Dict* QorDeviceInfoRef;
extern "C" {
#endif

QOR_UPDATE_API int Qor_Initialize(void);
QOR_UPDATE_API void Qor_Uninitialize(void);
QOR_UPDATE_API int Qor_ReadDevicesInfo(QorDeviceInfoRef info);
QOR_UPDATE_API int Qor_Open(uint32_t deviceId);
QOR_UPDATE_API int Qor_Close(uint32_t deviceId);
QOR_UPDATE_API int Qor_RemoteDevOn(uint32_t deviceId);
QOR_UPDATE_API int Qor_UpdateIso(uint32_t deviceId, const char* imagePath, uint8_t alsoFirmware);
QOR_UPDATE_API int Qor_UpdateFW(uint32_t deviceId);
QOR_UPDATE_API extern const char* pSDKVerNum;

#ifdef __cplusplus
}
#endif
