#pragma once
// Where the default link endpoint's settings come from (see qor_transfer.h for the keys
// and variables) and the endpoint itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "link/link_context.hpp"
#include "platform/core/plist.hpp"
#include "platform/scsi/device_discovery.hpp"

namespace qor {

inline constexpr const char* kCableSocketVariable = "LINKDESK_CABLE_SOCKET";
inline constexpr const char* kCableEndVariable = "LINKDESK_CABLE_END";
inline constexpr const char* kCableSocketKey = "CableSocket";

// The folder holding the binary this code was linked into (the shared library's folder).
std::filesystem::path libraryFolder();

// "<folder>/QorTransfer.framework/Info.plist"
std::filesystem::path infoPlistPath(const std::filesystem::path& folder);

// The Info.plist read from `path`; nullopt when it is missing or unreadable.
std::optional<plat::plist::Value> readInfoPlist(const std::filesystem::path& path);

struct BackendChoice {
    std::string cableSocket;  // empty: real devices
    int cableEnd = -1;        // -1: the server assigns one
};

// The environment wins over the Info.plist.
BackendChoice chooseBackend(const std::optional<plat::plist::Value>& infoPlist, const char* socketEnv,
                            const char* endEnv);

// A discovery for the choice: the cable socket, the Linux backend when it is built, or
// one that never finds a device.
std::shared_ptr<plat::DeviceDiscovery> makeDiscovery(const BackendChoice& choice);

// The endpoint the exported functions act on, configured at its first use.
LinkContext& defaultLinkContext();

}  // namespace qor
