#pragma once
// Polls once a second for the cable's volume and decides between running the installed
// copy (deviceIn) and updating from the cable (upateMacSorvel).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/bundle.hpp"
#include "app/core/cable_volume.hpp"
#include "desktop/scheduler.hpp"

namespace macsorvel {

class DetectDeviceHost {
public:
    virtual ~DetectDeviceHost() = default;
    virtual void setDevVolumeName(const CableVolume& volume) = 0;
    virtual const CableVolume& devVolume() const = 0;
    virtual void deviceIn() = 0;
    virtual void upateMacSorvel() = 0;
    virtual void noDevice() = 0;
    // GetProductVersion: "" without a launcher, nullopt when it has no version.
    virtual std::optional<std::string> productVersion() = 0;
};

// The daemon bundle in the application's PlugIns: the third dot-separated part of the
// identifier plus ".app". nullopt when the identifier has fewer than three parts.
std::optional<std::filesystem::path> daemonBundlePath(const Bundle& app, const std::string& daemonBundleId);

class DetectDevice {
public:
    DetectDevice(Scheduler& scheduler, DetectDeviceHost& host, const Bundle& app, VolumeFinder& finder);
    ~DetectDevice();

    void detectDevice();   // one tick
    int checkUpdate();     // 0 installed, 1 update, -1 unreadable version file

    int counter() const { return counter_; }

private:
    Scheduler& scheduler_;
    DetectDeviceHost& host_;
    const Bundle& app_;
    VolumeFinder& finder_;
    AppTimer timer_;
    int counter_ = 0;
};

}  // namespace macsorvel
