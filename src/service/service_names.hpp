#pragma once
// Names of the object service on the user's session bus. The prefix is the daemon's bundle
// identifier ("com.linkdesk.WendlarkDemon") without its last part.

namespace zem::service {

inline constexpr const char* kBusName = "com.linkdesk.VuzAdorIduzuz";
inline constexpr const char* kRootPath = "/VuzAdorIduzuz";
inline constexpr const char* kFileManagerInterface = "com.linkdesk.ZEMFileManagerDO";
inline constexpr const char* kDirHandleDelegateInterface = "com.linkdesk.ZEMDirHandleDelegate";
inline constexpr const char* kSorvelHandleDelegateInterface = "com.linkdesk.SorvelHandleDelegate";
// The application's callback object, and the prefix of a listing target's transient path.
inline constexpr const char* kMainControllerPath = "/MainController";
inline constexpr const char* kListingPathPrefix = "/Listing/";
// "/" stands for no object.
inline constexpr const char* kNoObjectPath = "/";
// The error name of a request the daemon refused; its message says why, in words.
inline constexpr const char* kRequestFailedError = "com.linkdesk.Error.Failed";

// The announcement that the daemon owns its name: a signal on the daemon's root object,
// carrying the bundle identifier and { "enableAccessibility": b }.
inline constexpr const char* kDaemonBundleIdentifier = "com.linkdesk.WendlarkDemon";
inline constexpr const char* kAliveInterface = "com.linkdesk.DistributedNotification";
inline constexpr const char* kAliveSignal = "WLDaemonIsAlive";
inline constexpr const char* kAliveName = "WLDaemon is alive";

}  // namespace zem::service
