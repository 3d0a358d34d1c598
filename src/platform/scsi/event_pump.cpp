#include "platform/scsi/event_pump.hpp"

namespace plat {

void CableEventSink::push(CableEvent event) const {
    auto s = state_.lock();
    if (!s) return;
    std::lock_guard lock(s->mutex);
    if (s->stop) return;
    s->events.push_back(std::move(event));
    s->cv.notify_all();
}

bool CableEventSink::alive() const {
    auto s = state_.lock();
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    return !s->stop;
}

CableEventPump::CableEventPump(DeviceDiscovery::Callback callback)
    : state_(std::make_shared<CableEventSink::State>()) {
    state_->callback = std::move(callback);
    // The thread keeps its own reference: a cancel from inside the callback may destroy
    // the pump before the callback has returned.
    thread_ = std::thread([s = state_] {
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->cv.wait(lock, [&] { return s->stop || !s->events.empty(); });
            if (s->stop) break;
            CableEvent e = std::move(s->events.front());
            s->events.pop_front();
            s->delivering = true;
            lock.unlock();
            if (s->callback) s->callback(e);
            lock.lock();
            s->delivering = false;
            s->cv.notify_all();
        }
    });
}

CableEventPump::~CableEventPump() { cancel(); }

void CableEventPump::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        state_->events.clear();
        state_->cv.notify_all();
    }
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // our own callback cancelled us; the thread ends when it returns
    } else {
        thread_.join();
    }
}

}  // namespace plat
