/*
 * Each timer tick finds the daemon bundle, reads a vendor and product number from the framework
 * inside it, asks the volume finder for a match and reports the outcome to the host. The found
 * volume is given to the host before the version check, because that check reads the mount point
 * back from the host. Polling ends once a device is accepted for running or updating; until then
 * later ticks try again.
 */
#include "app/core/detect_device.hpp"

#include "app/core/version_check.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

// "com.example.Agent.helper" gives "Agent.app" in the plug-ins folder; an empty third part gives
// nullopt.
std::optional<std::filesystem::path> daemonBundlePath(const Bundle& app, const std::string& daemonBundleId) {
    size_t start = 0;
    for (int part = 0; part < 2; ++part) {
        const size_t dot = daemonBundleId.find('.', start);
        if (dot == std::string::npos) return std::nullopt;
        start = dot + 1;
    }
    const size_t end = daemonBundleId.find('.', start);
    const std::string third = daemonBundleId.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (third.empty() || third == "." || third == ".." ) return std::nullopt;
    return app.plugInsPath() / (third + ".app");
}

DetectDevice::DetectDevice(Scheduler& scheduler, DetectDeviceHost& host, const Bundle& app, VolumeFinder& finder)
    : scheduler_(scheduler), host_(host), app_(app), finder_(finder) {
    plat::log("Start detect device timer");
    timer_ = scheduler_.schedule(std::chrono::seconds{1}, true, [this] { detectDevice(); });
}

DetectDevice::~DetectDevice() {
    // The timer's callback holds a bare this pointer, so it must not outlive the object.
    timer_.invalidate();
    plat::log("DetectDevice dealloc Done");
}

void DetectDevice::detectDevice() {
    const int taken = counter_++;
    if (taken <= 5) {
        plat::log("Skip detect device");
        return;
    }
    // Ticks one to six are skipped; holding the count at 6 lets later ticks pass the test above
    // without the counter growing.
    counter_ = 6;
    const auto daemonPath = daemonBundlePath(app_, app_.string("Demon Bundle Identifier"));
    const auto daemon = daemonPath ? Bundle::open(*daemonPath) : std::nullopt;
    if (!daemon) {
        plat::log("Cannot find demon bundle");
        return;
    }
    const auto framework = Bundle::open(daemon->dir / "Frameworks" / "QorTransfer.framework");
    if (!framework) {
        plat::log("Cannot find framework bundle");
        return;
    }
    const auto vendor = framework->integer("idVendor");
    const auto product = framework->integer("idProduct");
    if (!vendor || !product) return;
    const auto volume = finder_.find(static_cast<uint32_t>(*vendor), static_cast<uint32_t>(*product));
    if (!volume) {
        host_.noDevice();
        return;
    }
    host_.setDevVolumeName(*volume);
    switch (checkUpdate()) {
        case -1:
            // The count drops from 6 to 3, so the next three ticks are skipped and the fourth
            // reads the volume again.
            counter_ -= 3;
            break;
        case 0:
            plat::log("Device in");
            // Stopped before the host is called, since no member may be touched after deviceIn
            // returns.
            timer_.invalidate();
            host_.deviceIn();  // may destroy this object
            break;
        default:
            plat::log("Device in");
            timer_.invalidate();
            host_.upateMacSorvel();
            break;
    }
}

int DetectDevice::checkUpdate() { return checkUpdateWith(host_.productVersion(), host_.devVolume().mountPoint); }

}  // namespace macsorvel
