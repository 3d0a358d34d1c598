#pragma once
// Shared pieces of the link tests: an emulated cable with transporters on its ends, each
// with its own notification centre (both ends use the same notification object), and a
// recorder of the notifications an end saw.

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_notifications.hpp"
#include "link/transporter.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/log.hpp"
#include "platform/core/notification_center.hpp"

namespace qor::test {

// Every notification posted on a centre, in order; waits are bounded on the real clock.
class NotificationLog {
public:
    explicit NotificationLog(plat::NotificationCenter& center) : center_(center) {
        id_ = center_.addObserver("", "", [this](const plat::Notification& n) {
            std::lock_guard lock(mutex_);
            names_.push_back(n.name);
            objects_.push_back(n.object);
            counts_[n.name]++;
            cv_.notify_all();
        });
    }
    ~NotificationLog() { center_.removeObserver(id_); }

    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::string> objects() {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return counts_[name];
    }
    void clear() {
        std::lock_guard lock(mutex_);
        names_.clear();
        objects_.clear();
        counts_.clear();
    }
    bool waitFor(const std::string& name, size_t n = 1, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return counts_[name] >= n; });
    }

private:
    plat::NotificationCenter& center_;
    plat::NotificationCenter::ObserverId id_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
    std::vector<std::string> objects_;
    std::map<std::string, size_t> counts_;
};

inline plat::plist::Value infoPlist(int64_t vendor = plat::kDefaultCableVendorId,
                                    int64_t product = plat::kDefaultCableProductId);

// One transporter with its own centre and notification log, on its own poll thread.
struct Endpoint {
    plat::NotificationCenter center;
    std::unique_ptr<NotificationLog> log;
    std::unique_ptr<QorTransporter> t;

    void start(std::shared_ptr<plat::DeviceDiscovery> discovery, plat::Clock* clock = nullptr) {
        log = std::make_unique<NotificationLog>(center);
        TransporterOptions o;
        o.discovery = std::move(discovery);
        o.center = &center;
        o.clock = clock;
        o.infoPlist = infoPlist();
        t = std::make_unique<QorTransporter>(std::move(o));
    }
};

inline plat::plist::Value infoPlist(int64_t vendor, int64_t product) {
    plat::plist::Dict d;
    d["idVendor"] = vendor;
    d["idProduct"] = product;
    return plat::plist::Value(std::move(d));
}

// Silences the transporter's log lines for the test's duration (the lines are checked
// where they matter through `lines()`).
class LogCapture {
public:
    LogCapture() {
        previous_ = plat::setLogSink([this](std::string_view l) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(l);
        });
    }
    ~LogCapture() { plat::setLogSink(previous_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    plat::LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A link packet as the command protocol lays it out: counter, session, chunk index,
// chunk count, data length (host order), then `dataLength` bytes derived from `seed`.
inline std::vector<uint8_t> makePayload(uint32_t counter, uint32_t seed, uint32_t dataLength = 64,
                                        uint8_t commandId = 0x40, uint32_t chunkIndex = 0, uint32_t chunkCount = 1) {
    std::vector<uint8_t> p(kPayloadSize, 0);
    const uint32_t session = 7;
    std::memcpy(p.data(), &counter, 4);
    std::memcpy(p.data() + 4, &session, 4);
    std::memcpy(p.data() + 8, &chunkIndex, 4);
    std::memcpy(p.data() + 12, &chunkCount, 4);
    std::memcpy(p.data() + 16, &dataLength, 4);
    uint32_t x = seed * 2654435761u + counter;
    for (uint32_t i = 0; i < dataLength; ++i) {
        x = x * 1664525u + 1013904223u;
        p[20 + i] = uint8_t(x >> 24);
    }
    if (dataLength > 0) p[20] = commandId;
    return p;
}

}  // namespace qor::test
