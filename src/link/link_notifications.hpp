#pragma once
// The twelve link notifications. Each is posted on the transporter's notification centre
// with the object "<vendor id>/<product id>" (decimal) and no user info.
//
// The transporter posts them with none of its locks held, so an observer may call back into
// the link. An observer that runs synchronously (no run loop) runs on the posting thread:
// for Qor_NotifyDeviceUnplug the device-callback thread, after the link was torn down, so it
// may call Qor_Close; for Qor_NotifyDevicePlugin and the local speed notifications the
// thread inside Qor_Open, so it must not call Qor_Open or Qor_Close itself (post to a run
// loop instead); the rest come from the poll thread and may call any export but Qor_Close,
// which waits for that thread.

namespace qor {

inline constexpr const char* Qor_NotifyDevicePlugin = "Qor_NotifyDevicePlugin";
inline constexpr const char* Qor_NotifyDeviceUnplug = "Qor_NotifyDeviceUnplug";
inline constexpr const char* Qor_NotifyLocalHighSpeed = "Qor_NotifyLocalHighSpeed";
inline constexpr const char* Qor_NotifyLocalFullSpeed = "Qor_NotifyLocalFullSpeed";
inline constexpr const char* Qor_NotifyRemoteAppActive = "Qor_NotifyRemoteAppActive";
inline constexpr const char* Qor_NotifyRemoteHighSpeed = "Qor_NotifyRemoteHighSpeed";
inline constexpr const char* Qor_NotifyRemoteFullSpeed = "Qor_NotifyRemoteFullSpeed";
inline constexpr const char* Qor_NotifyRemoteAppOffline = "Qor_NotifyRemoteAppOffline";
inline constexpr const char* Qor_NotifyRemoteDevPlug = "Qor_NotifyRemoteDevPlug";
inline constexpr const char* Qor_NotifyRemoteDevUnplug = "Qor_NotifyRemoteDevUnplug";
inline constexpr const char* Qor_NotifyDataIn = "Qor_NotifyDataIn";
inline constexpr const char* Qor_NotifyDataOut = "Qor_NotifyDataOut";

}  // namespace qor
