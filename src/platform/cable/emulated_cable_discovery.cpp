// The in-process way to one end of an emulated cable: its discovery, the exclusive channel
// it opens and the subscription to arrivals and removals.

#include <cstdio>

#include "platform/cable/emulated_cable.hpp"

namespace plat::cable {

std::optional<CableIdentity> parseCableIdentity(const std::string& identity) {
    unsigned end = 0;
    unsigned long long plug = 0;
    char tail = 0;
    // The trailing %c only catches leftovers: cable:1:7 converts two fields and passes, while
    // cable:1:7x converts three and is refused. The end must be 0 or 1.
    if (std::sscanf(identity.c_str(), "cable:%u:%llu%c", &end, &plug, &tail) != 2 || end > 1) return std::nullopt;
    return CableIdentity{int(end), uint64_t(plug)};
}

namespace {

class EmulatedCableChannel final : public ScsiChannel {
public:
    EmulatedCableChannel(std::shared_ptr<EmulatedCable> cable, int end, uint64_t token)
        : cable_(std::move(cable)), end_(end), token_(token) {}
    // Destroying the channel is what closes it at the cable, under the same end and token that
    // execute passes; the shared pointer keeps the cable alive until then.
    ~EmulatedCableChannel() override { cable_->closeChannel(end_, token_); }

    ScsiOutcome execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                        std::chrono::milliseconds timeout) override {
        return cable_->execute(end_, token_, cdb, direction, buffer, timeout);
    }

private:
    std::shared_ptr<EmulatedCable> cable_;
    int end_;
    uint64_t token_;
};

class EmulatedSubscription final : public CableSubscription {
public:
    EmulatedSubscription(std::shared_ptr<EmulatedCable> cable, std::unique_ptr<CableEventPump> pump)
        : cable_(std::move(cable)), pump_(std::move(pump)) {}
    ~EmulatedSubscription() override { cancel(); }
    void cancel() override {
        // A zero id means that no listener is registered, so the destructor's cancel after an
        // explicit one skips the removal.
        if (id_) cable_->removeListener(id_);
        id_ = 0;
        pump_->cancel();
    }
    // Public because watch hands it to addListener by reference.
    uint64_t id_ = 0;

private:
    std::shared_ptr<EmulatedCable> cable_;
    std::unique_ptr<CableEventPump> pump_;
};

}  // namespace

EmulatedCableDiscovery::EmulatedCableDiscovery(std::shared_ptr<EmulatedCable> cable, int end)
    : cable_(std::move(cable)), end_(end) {}

Result<std::vector<CableDevice>> EmulatedCableDiscovery::enumerate(const CableMatch& match) {
    std::vector<CableDevice> out;
    // An end shows at most one device, so the list has one entry or none.
    if (auto d = cable_->device(end_, match)) out.push_back(*d);
    return out;
}

Result<CableWatch> EmulatedCableDiscovery::watch(const CableMatch& match, Callback callback) {
    auto pump = std::make_unique<CableEventPump>(std::move(callback));
    // The sink must be taken before the pump moves into the subscription, which leaves the local
    // pointer null.
    auto sink = pump->sink();
    auto sub = std::make_unique<EmulatedSubscription>(cable_, std::move(pump));
    CableWatch w;
    // The call that registers the listener also returns the matching device already there, so that
    // no change falls between a separate lookup and the registration.
    if (auto d = cable_->addListener(end_, match, sink, sub->id_)) w.present.push_back(*d);
    w.subscription = std::move(sub);
    return w;
}

Result<void> EmulatedCableDiscovery::unmount(const CableDevice& device, Clock::duration timeout) {
    return cable_->unmount(end_, device.identity, timeout);
}

Result<void> EmulatedCableDiscovery::mount(const CableDevice& device) { return cable_->mount(end_, device.identity); }

Result<std::unique_ptr<ScsiChannel>> EmulatedCableDiscovery::openExclusive(const CableDevice& device) {
    auto token = cable_->openExclusive(end_, device.identity);
    if (!token) return token.error();
    return std::unique_ptr<ScsiChannel>(std::make_unique<EmulatedCableChannel>(cable_, end_, *token));
}

}  // namespace plat::cable
