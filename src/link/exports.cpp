// The flat exported functions: each forwards to the default link endpoint. No exception
// leaves them.

#include "link/link_config.hpp"
#include "link/qor_transfer.h"
#include "platform/core/log.hpp"

namespace {

// The type of `failure` fixes the return type, so 0L makes a long. The context is fetched inside
// the try, so an exception from its first-use setup is also logged and turned into `failure`; the
// next call then tries the setup again.
template <class F>
auto guarded(auto failure, F&& f) noexcept -> decltype(failure) {
    try {
        return f(qor::defaultLinkContext());
    } catch (const std::exception& e) {
        plat::logf("QorTransfer: %s", e.what());
    } catch (...) {
        plat::log("QorTransfer: unexpected failure");
    }
    return failure;
}

}  // namespace

extern "C" {

int Qor_Open(void) { return guarded(0, [](qor::LinkContext& c) { return c.open(); }); }
void Qor_Close(void) {
    // `guarded` needs a value to return, so the lambda yields a 0 that is dropped here.
    guarded(0, [](qor::LinkContext& c) {
        c.close();
        return 0;
    });
}
int Qor_ReadDevicesInfo(QorDeviceArrayRef* list) {
    // -2 is also the answer to a null list, so a caller cannot tell an exception from a bad
    // argument by the code alone.
    return guarded(-2, [&](qor::LinkContext& c) { return c.readDevicesInfo(list); });
}
int Qor_SendData(const uint8_t* payload) { return guarded(0, [&](qor::LinkContext& c) { return c.sendData(payload); }); }
// Failure must be negative here: `readData` fills the buffer whenever its result is 0 or more, so
// 0 would read as success.
int Qor_ReadData(void* buffer) { return guarded(-2, [&](qor::LinkContext& c) { return c.readData(buffer); }); }
int Qor_SendHIDPacket(int type, const void* report) {
    // An exception gives 0, the same as a report that was not sent, while a missing transporter, a
    // null report or a bad type gives -2.
    return guarded(0, [&](qor::LinkContext& c) { return c.sendHIDPacket(type, report); });
}
int Qor_GetFunctionType(uint8_t* out) { return guarded(0, [&](qor::LinkContext& c) { return c.getFunctionType(out); }); }
int Qor_GetSideType(uint8_t* out) { return guarded(0, [&](qor::LinkContext& c) { return c.getSideType(out); }); }
int Qor_SetDeviceMode(int mode) { return guarded(0, [&](qor::LinkContext& c) { return c.setDeviceMode(mode); }); }
int Qor_GetDeviceMode(char* out) { return guarded(0, [&](qor::LinkContext& c) { return c.getDeviceMode(out); }); }
int Qor_GetIOSGenderStatus(uint8_t* out) {
    return guarded(0, [&](qor::LinkContext& c) { return c.getIOSGenderStatus(out); });
}
int Qor_GetGenderStatus(uint8_t* out) { return guarded(0, [&](qor::LinkContext& c) { return c.getGenderStatus(out); }); }
long Qor_IsVanTrelDevice(void) { return guarded(0L, [](qor::LinkContext& c) { return c.isVanTrelDevice(); }); }
int Qor_GetPHY1Alive(uint32_t* out) { return guarded(0, [&](qor::LinkContext& c) { return c.getPHY1Alive(out); }); }
int Qor_USBRestart(void) { return guarded(0, [](qor::LinkContext& c) { return c.usbRestart(); }); }
int Qor_GetVoiceOverState(uint8_t* out) {
    return guarded(0, [&](qor::LinkContext& c) { return c.getVoiceOverState(out); });
}

}  // extern "C"
