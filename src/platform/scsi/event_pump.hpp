#pragma once
// A CableSubscription whose callback runs on a thread of its own, fed from a backend's
// detection code through a CableEventSink. Backends use it to honour the watch() contract:
// events one at a time and in order, cancel() waits for a running callback (except from
// inside that callback), nothing is delivered after cancel().

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/scsi/device_discovery.hpp"

namespace plat {

class CableEventPump;

// Copyable handle for the detecting side; pushes after the pump is gone are dropped.
class CableEventSink {
public:
    CableEventSink() = default;
    void push(CableEvent event) const;
    bool alive() const;

private:
    friend class CableEventPump;
    struct State;
    explicit CableEventSink(std::weak_ptr<State> s) : state_(std::move(s)) {}
    std::weak_ptr<State> state_;
};

class CableEventPump final : public CableSubscription {
public:
    explicit CableEventPump(DeviceDiscovery::Callback callback);
    ~CableEventPump() override;
    CableEventPump(const CableEventPump&) = delete;
    CableEventPump& operator=(const CableEventPump&) = delete;

    CableEventSink sink() const { return CableEventSink(state_); }
    void cancel() override;

private:
    std::shared_ptr<CableEventSink::State> state_;
    std::thread thread_;
};

struct CableEventSink::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<CableEvent> events;
    bool stop = false;
    bool delivering = false;
    DeviceDiscovery::Callback callback;
};

}  // namespace plat
