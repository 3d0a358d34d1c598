/*
 * Works out once per process whether the link endpoint talks to a cable socket or to real devices,
 * and builds that endpoint. The Info.plist is looked for beside the binary holding this code, and
 * the environment is laid over it. The resulting choice is kept inside a discovery factory, which
 * the context calls for each transporter it creates.
 */
#include "link/link_config.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "platform/cable/cable_client.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/linux_discovery.hpp"

namespace qor {

std::filesystem::path libraryFolder() {
    Dl_info info{};
    // Looking up this function's own address finds the binary it was linked into, not the host
    // program.
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : p.parent_path();
}

std::filesystem::path infoPlistPath(const std::filesystem::path& folder) {
    return folder / "QorTransfer.framework" / "Info.plist";
}

std::optional<plat::plist::Value> readInfoPlist(const std::filesystem::path& path) {
    auto v = plat::plist::readFile(path);
    // `chooseBackend` looks up keys in the root, so any root but a dictionary counts as no
    // settings.
    if (!v || !v->is<plat::plist::Dict>()) return std::nullopt;
    return *v;
}

BackendChoice chooseBackend(const std::optional<plat::plist::Value>& infoPlist, const char* socketEnv,
                            const char* endEnv) {
    BackendChoice c;
    // A variable set to an empty string counts as unset, and the Info.plist still applies.
    if (socketEnv && *socketEnv) {
        c.cableSocket = socketEnv;
    } else if (infoPlist) {
        if (const auto* v = infoPlist->find(kCableSocketKey)) {
            if (auto s = v->asString()) c.cableSocket = *s;
        }
    }
    // "1" gives '1' - '0' = 1; "2" or "01" leaves -1.
    if (endEnv && (!std::strcmp(endEnv, "0") || !std::strcmp(endEnv, "1"))) c.cableEnd = endEnv[0] - '0';
    return c;
}

std::shared_ptr<plat::DeviceDiscovery> makeDiscovery(const BackendChoice& choice) {
    if (!choice.cableSocket.empty()) {
        return std::make_shared<plat::cable::CableSocketDiscovery>(choice.cableSocket, choice.cableEnd);
    }
    return std::shared_ptr<plat::DeviceDiscovery>(plat::makeLinuxDiscovery());
}

LinkContext& defaultLinkContext() {
    // The one process-wide endpoint behind the flat functions; never destroyed, so no
    // exported call can race its destruction at exit.
    static LinkContext* context = [] {
        LinkContextOptions o;
        o.center = &plat::NotificationCenter::defaultCenter();
        o.infoPlist = readInfoPlist(infoPlistPath(libraryFolder()));
        const BackendChoice choice =
            chooseBackend(o.infoPlist, std::getenv(kCableSocketVariable), std::getenv(kCableEndVariable));
        // `choice` is captured by value because the factory outlives this initializer.
        o.discovery = [choice] { return makeDiscovery(choice); };
        return new LinkContext(std::move(o));
    }();
    return *context;
}

}  // namespace qor
