/*
 * Holds the peer's OS byte in an atomic and its login name behind a mutex, so that threads can
 * read either while another changes it.
 */
#include "model/peer_identity.hpp"

#include "platform/core/log.hpp"

namespace zem {

uint8_t localOSVersionFromSetting(std::optional<int64_t> configured) {
    // 0x14 is kept, while 0x20, a negative number or no setting gives 0x10.
    if (configured && *configured >= 0x10 && *configured <= 0x1F) return static_cast<uint8_t>(*configured);
    return kDefaultLocalOSVersion;
}

void ZEMGlobalVariableManager::setRemoteOSVersion(uint8_t os) {
    plat::logf("setRemoteOSVersion = %d", os);
    os_.store(os, std::memory_order_release);
}

bool ZEMGlobalVariableManager::adoptRemoteOSVersion(uint8_t os) {
    uint8_t expected = 0;
    // Test and store are one atomic step, so of two logins racing on a cleared byte just one wins.
    if (!os_.compare_exchange_strong(expected, os, std::memory_order_acq_rel)) return false;
    plat::logf("setRemoteOSVersion = %d", os);
    return true;
}

std::optional<std::string> ZEMGlobalVariableManager::remoteLoginName() const {
    std::lock_guard guard(nameMutex_);
    return loginName_;
}

void ZEMGlobalVariableManager::setRemoteLoginName(std::string name) {
    std::lock_guard guard(nameMutex_);
    loginName_ = std::move(name);
}

}  // namespace zem
