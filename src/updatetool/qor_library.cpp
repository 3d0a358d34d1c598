/*
 * Forwards each call to the matching flat Qor_ function and passes back whatever it returns; the
 * class keeps no state, so any order the calls need is the caller's to keep.
 */
#include "updatetool/qor_library.hpp"

#include "updatelib/qor_update.h"

namespace qortool {

int SystemQorLibrary::initialize() { return Qor_Initialize(); }
void SystemQorLibrary::uninitialize() { Qor_Uninitialize(); }
int SystemQorLibrary::readDevicesInfo(plat::plist::Dict& info) { return Qor_ReadDevicesInfo(&info); }
int SystemQorLibrary::open(uint32_t id) { return Qor_Open(id); }
int SystemQorLibrary::close(uint32_t id) { return Qor_Close(id); }
int SystemQorLibrary::remoteDevOn(uint32_t id) { return Qor_RemoteDevOn(id); }
int SystemQorLibrary::updateIso(uint32_t id, const char* path, uint8_t fw) { return Qor_UpdateIso(id, path, fw); }

}  // namespace qortool
