#pragma once
// Where the far end's chip model puts the HID reports it receives: the computer on that end.
// A recorder keeps them for tests; the X11 injector (x11_hid_injector.hpp) replays them into
// an X display, so that two X servers on one machine act as the two computers.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/cable/emulated_cable.hpp"

namespace plat::cable {

class HidSink {
public:
    virtual ~HidSink() = default;
    // Called with the cable's lock held: must not block and must not call into the cable.
    virtual void deliver(const HidRecord& record) = 0;
    // The cable was pulled out (either end) or lost its power: the computer's HID device is
    // gone, and with it every key and button it held. Same rules as deliver.
    virtual void detached() {}
};

// Keeps every report; waits are bounded.
class HidRecorder final : public HidSink {
public:
    void deliver(const HidRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        cv_.notify_all();
    }
    std::vector<HidRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool waitFor(size_t count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return records_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<HidRecord> records_;
};

}  // namespace plat::cable
