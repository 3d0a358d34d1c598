// The flat exported functions: each acts on the default device manager. No exception
// leaves them.

#include <memory>
#include <mutex>

#include "platform/core/log.hpp"
#include "updatelib/device_manager.hpp"
#include "updatelib/qor_update.h"

namespace {

// Guards the gManager pointer, not the work done through it; calls on the manager run without this
// lock.
std::mutex gMutex;
std::shared_ptr<qorupdate::QorDeviceManager> gManager;

// Returns a shared copy, so a manager in use by one call outlives a Qor_Uninitialize() on another
// thread.
std::shared_ptr<qorupdate::QorDeviceManager> manager() {
    std::lock_guard lock(gMutex);
    return gManager;
}

// Turns an exception into the caller's failure code, since none may cross the C boundary.
template <class F>
int guarded(int failure, F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        plat::logf("7351DUVAZ: %s", e.what());
    } catch (...) {
        plat::log("7351DUVAZ: unexpected failure");
    }
    return failure;
}

}  // namespace

extern "C" {

QOR_UPDATE_API const char* pSDKVerNum = "1.0.0.0";

int Qor_Initialize(void) {
    return guarded(qorupdate::kApiCreateFailed, [] {
        std::lock_guard lock(gMutex);
        // A repeated call succeeds and keeps the existing manager. The lock is held through
        // create(), so two threads cannot both build one.
        if (gManager) return 0;
        qorupdate::ManagerOptions o;
        o.center = &plat::NotificationCenter::defaultCenter();
        gManager = qorupdate::QorDeviceManager::create(std::move(o));
        return gManager ? 0 : int(qorupdate::kApiCreateFailed);
    });
}

void Qor_Uninitialize(void) {
    guarded(0, [] {
        std::shared_ptr<qorupdate::QorDeviceManager> m;
        {
            std::lock_guard lock(gMutex);
            // Emptying gManager under the lock makes later calls report kApiNotInitialized. The
            // release waits until the lock is gone, because joining threads while holding it would
            // block every other export. If a call still holds a copy, destruction happens when
            // that copy goes.
            m = std::move(gManager);
        }
        m.reset();  // stops and joins the update threads
        return 0;
    });
}

int Qor_ReadDevicesInfo(QorDeviceInfoRef info) {
    return guarded(qorupdate::kApiBadArgument, [&] {
        auto m = manager();
        return m ? m->getDevicesInfo(info) : int(qorupdate::kApiNotInitialized);
    });
}

int Qor_Open(uint32_t id) {
    return guarded(qorupdate::kApiBadArgument, [&] {
        auto m = manager();
        return m ? m->openQorDevice(id) : int(qorupdate::kApiNotInitialized);
    });
}

int Qor_Close(uint32_t id) {
    return guarded(qorupdate::kApiBadArgument, [&] {
        auto m = manager();
        return m ? m->closeQorDevice(id) : int(qorupdate::kApiNotInitialized);
    });
}

int Qor_RemoteDevOn(uint32_t id) {
    // A missing manager and an exception both give 1 here, not a kApi code.
    return guarded(1, [&] {
        auto m = manager();
        return m ? m->checkRemoteDev(id) : 1;
    });
}

int Qor_UpdateIso(uint32_t id, const char* path, uint8_t alsoFirmware) {
    return guarded(qorupdate::kApiBadArgument, [&] {
        // Tested before the manager, so a null path gives kApiBadImage even when nothing is
        // initialized.
        if (!path) return int(qorupdate::kApiBadImage);
        auto m = manager();
        return m ? m->updateIso(id, path, alsoFirmware != 0) : int(qorupdate::kApiNotInitialized);
    });
}

int Qor_UpdateFW(uint32_t id) {
    return guarded(qorupdate::kApiBadArgument, [&] {
        auto m = manager();
        if (!m) {
            plat::log("Device manager is not initialized.");
            return int(qorupdate::kApiNotInitialized);
        }
        return m->updateFW(id);
    });
}

}  // extern "C"
