#include "platform/cable/cable_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/cable/cable_wire.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/event_pump.hpp"

namespace plat::cable {

using namespace wire;

namespace {

constexpr auto kReplyBound = std::chrono::seconds(30);
constexpr auto kMaxCommandTime = std::chrono::milliseconds(60'000);  // the server caps time-outs here
// How much longer than a command's own time-out its reply may take to come back before the
// command fails: the server's scheduling, not the chip's time.
constexpr auto kReplyMargin = std::chrono::milliseconds(3000);
// How long closing a channel waits for the server to have let go of the device: the server's
// scheduling again, and a command of the chip still under way.
constexpr auto kCloseBound = std::chrono::milliseconds(5000);

Result<int> hello(const std::string& path, Role role, int end, const CableMatch& match, const std::string& identity) {
    auto fd = connectUnix(path);
    if (!fd) return fd.error();
    Writer w;
    w.u8(uint8_t(Msg::Hello)).u8(uint8_t(role)).u8(end == kNoEnd ? wire::kNoEndByte : end < 0 ? kAnyEnd : uint8_t(end));
    w.u16(match.vendorId).u16(match.productId).str(identity);
    if (!sendFrame(*fd, w)) {
        ::close(*fd);
        return Error{ECONNRESET, "cable server closed the connection"};
    }
    return fd;
}

Error lostServer() { return Error{ENODEV, "lost the connection to the cable server"}; }

// Reads the error word and message that start every reply.
Result<void> status(Reader& r) {
    int32_t err = 0;
    std::string msg;
    if (!r.i32(err) || !r.str(msg)) return Error{EPROTO, "malformed reply from the cable server"};
    if (err != 0) return Error{err, msg};
    return {};
}

class SocketChannel final : public ScsiChannel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {
        // A bound on every wait for the server as a receive time-out on the socket, so a reply
        // costs one receive call; execute() sets it to the command's own time-out.
        setReceiveBound(fd_, kReplyBound);
        attachRegion();
        if (region_ && !broken_) attachReplies();
    }
    ~SocketChannel() override {
        // The server lets go of the device when it sees the end of our requests; wait for
        // that (its side closing), so that a link opened again right away finds the device
        // free instead of still held by this channel.
        if (!broken_ && ::shutdown(fd_, SHUT_WR) == 0) awaitServerClose();
        ::close(fd_);
        if (replyFd_ != fd_) ::close(replyFd_);
    }

    ScsiOutcome execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                        std::chrono::milliseconds timeout) override {
        ScsiOutcome o;
        std::lock_guard lock(mutex_);
        if (broken_ || buffer.size() > kMaxData) {
            o.io = broken_ ? ScsiIoResult::NoDevice : ScsiIoResult::Error;
            o.sysError = broken_ ? ENODEV : EINVAL;
            return o;
        }
        if (timeout > kMaxCommandTime) timeout = kMaxCommandTime;
        if (timeout + kReplyMargin != replyBound_) {
            replyBound_ = timeout + kReplyMargin;
            setReceiveBound(replyFd_, replyBound_);
        }
        const uint32_t len = direction == ScsiDirection::None ? 0 : uint32_t(buffer.size());
        const bool inRegion = region_ && len <= region_->bytes().size();
        Writer head;
        head.u8(uint8_t(inRegion ? Msg::ExecuteShared : Msg::Execute)).bytes(cdb).u8(uint8_t(direction));
        head.u32(uint32_t(timeout.count())).u32(len);
        const bool out = direction == ScsiDirection::Out;
        if (inRegion && out && len > 0) std::memcpy(region_->bytes().data(), buffer.data(), len);
        std::span<const uint8_t> parts[] = {
            head.body(), out && !inRegion ? std::span<const uint8_t>(buffer) : std::span<const uint8_t>()};
        // The server answers within the time-out; the receive bound catches one that does not
        // (stopped, hung): the command fails, and so does the channel, whose replies could no
        // longer be told apart.
        uint8_t reply[kExecReplyHead];
        if (!sendAll(fd_, parts)) return gone();
        errno = 0;
        if (!recvAll(replyFd_, reply)) return lostReply();
        Reader r(reply);
        uint8_t io = 0;
        int32_t err = 0;
        uint32_t residual = 0, back = 0;
        r.u8(io);
        r.i32(err);
        r.u8(o.status);
        r.bytes(o.sense);
        r.u32(residual);
        r.u32(back);
        if (io > uint8_t(ScsiIoResult::NoDevice) || back > len) return gone();
        if (back > 0) {
            if (inRegion) std::memcpy(buffer.data(), region_->bytes().data(), back);
            else if (errno = 0; !recvAll(replyFd_, buffer.first(back))) return lostReply();
        }
        o.io = ScsiIoResult(io);
        o.sysError = err;
        o.residual = std::min<size_t>(residual, buffer.size());
        return o;
    }

private:
    // Offers the server a shared region for data phases; without one (no memory files, or a
    // refusal) every data phase crosses the socket as before.
    void attachRegion() {
        auto region = SharedRegion::create(kSharedSize);
        if (!region) return;
        if (attach(Msg::AttachShared, region->fd(), uint32_t(kSharedSize))) region_ = std::move(*region);
    }

    // Hands the server one end of a fresh socket pair for its replies; kept on the
    // connection itself when refused.
    void attachReplies() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        tuneSocket(pair[0]);
        tuneSocket(pair[1]);
        timeval tv{};
        socklen_t len = sizeof tv;
        ::getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
        ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const bool taken = attach(Msg::AttachReplies, pair[1], 0);
        ::close(pair[1]);  // the server holds the only other end now
        if (taken) {
            replyFd_ = pair[0];
        } else {
            ::close(pair[0]);
        }
    }

    // One attach request with its descriptor; true when the server took it. A lost
    // connection marks the channel broken.
    bool attach(Msg type, int descriptor, uint32_t size) {
        Writer head;
        head.u8(uint8_t(type)).bytes(ScsiCdb{}).u8(0).u32(0).u32(size);
        uint8_t reply[kExecReplyHead];
        if (!sendWithDescriptor(fd_, head.body(), descriptor) || !recvAll(fd_, reply)) {
            broken_ = true;
            return false;
        }
        Reader r(reply);
        uint8_t io = 0;
        int32_t err = 0;
        r.u8(io);
        r.i32(err);
        return io == uint8_t(ScsiIoResult::Ok) && err == 0;
    }

    // Reads and drops whatever still comes on the request socket until the server closes it,
    // at most kCloseBound.
    void awaitServerClose() {
        const auto giveUp = std::chrono::steady_clock::now() + kCloseBound;
        uint8_t sink[256];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }

    static void setReceiveBound(int fd, std::chrono::milliseconds bound) {
        timeval tv{};
        tv.tv_sec = bound.count() / 1000;
        tv.tv_usec = (bound.count() % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }

    // A reply that did not come: a time-out when the receive bound ran out.
    ScsiOutcome lostReply() {
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        ScsiOutcome o = gone();
        if (timedOut) {
            o.io = ScsiIoResult::Timeout;
            o.sysError = ETIMEDOUT;
        }
        return o;
    }

    ScsiOutcome gone() {
        broken_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (replyFd_ != fd_) ::shutdown(replyFd_, SHUT_RDWR);
        ScsiOutcome o;
        o.io = ScsiIoResult::NoDevice;
        o.sysError = ENODEV;
        return o;
    }

    std::mutex mutex_;
    int fd_;
    int replyFd_ = fd_;
    std::chrono::milliseconds replyBound_ = kReplyBound;
    bool broken_ = false;
    std::optional<SharedRegion> region_;
};

class SocketSubscription final : public CableSubscription {
public:
    // `reopen` connects a new events connection once the server is back (a restarted server,
    // as when the cable is unplugged and plugged in again); it is called on the reader thread.
    using Reopen = std::function<Result<EventsConnection>()>;

    SocketSubscription(EventsConnection first, DeviceDiscovery::Callback callback, Reopen reopen, std::string path)
        : fd_(first.fd), pump_(std::move(callback)), reopen_(std::move(reopen)), path_(std::move(path)) {
        reader_ = std::thread([this, sink = pump_.sink(), present = std::move(first.present)]() mutable {
            std::vector<uint8_t> body;
            for (;;) {
                while (recvFrame(currentFd(), body)) {
                    Reader r(body);
                    uint8_t type = 0, kind = 0;
                    CableEvent ev;
                    if (!r.u8(type) || type != uint8_t(Msg::Event) || !r.u8(kind) || kind > 1 || !r.device(ev.device))
                        break;
                    ev.kind = CableEventKind(kind);
                    if (ev.kind == CableEventKind::Arrived) {
                        present.push_back(ev.device);
                    } else {
                        std::erase_if(present, [&](const CableDevice& d) { return d.identity == ev.device.identity; });
                    }
                    sink.push(std::move(ev));
                }
                if (cancelled_) return;
                // A vanished server takes its cable with it.
                for (auto& d : present) sink.push(CableEvent{CableEventKind::Removed, d});
                present.clear();
                if (!reopen_) return;
                plat::logf("cable server on %s gone: waiting for it to come back", path_.c_str());
                auto again = waitForServer();
                if (!again) return;  // cancelled
                plat::logf("cable server on %s is back", path_.c_str());
                present = std::move(again->present);
                for (auto& d : present) sink.push(CableEvent{CableEventKind::Arrived, d});
            }
        });
    }
    ~SocketSubscription() override {
        cancel();
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
    }
    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }
        wake_.notify_all();
        if (reader_.joinable()) {
            if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
            else reader_.join();
        }
        pump_.cancel();
    }

private:
    static constexpr auto kRetryEvery = std::chrono::milliseconds(500);

    int currentFd() {
        std::lock_guard lock(mutex_);
        return fd_;
    }

    // Asks for a new events connection every half second until one is made (the new
    // connection replaces the dead one) or the watch is cancelled (nullopt).
    std::optional<EventsConnection> waitForServer() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, kRetryEvery, [&] { return cancelled_.load(); })) return std::nullopt;
            }
            auto opened = reopen_();
            if (!opened) continue;
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                ::close(opened->fd);
                return std::nullopt;
            }
            ::close(fd_);
            fd_ = opened->fd;
            return std::move(*opened);
        }
    }

    std::mutex mutex_;  // fd_ (replaced by the reader), cancelled_ for the wait
    std::condition_variable wake_;
    int fd_;
    std::atomic<bool> cancelled_{false};
    CableEventPump pump_;
    Reopen reopen_;
    std::string path_;
    std::thread reader_;
};

}  // namespace

// ---------------------------------------------------------------------------------------

Result<std::unique_ptr<CableControlClient>> CableControlClient::connect(const std::string& socketPath, int end) {
    auto fd = hello(socketPath, Role::Control, end, {}, {});
    if (!fd) return fd.error();
    std::vector<uint8_t> body;
    if (!recvFrame(*fd, body, kMaxFrame, std::chrono::steady_clock::now() + kReplyBound)) {
        ::close(*fd);
        return lostServer();
    }
    Reader r(body);
    int32_t err = 0;
    uint8_t got = 0;
    if (!r.i32(err) || !r.u8(got) || err != 0 || (got > 1 && !(end == kNoEnd && got == wire::kNoEndByte))) {
        ::close(*fd);
        return Error{err ? err : EPROTO, "the cable server has no free end"};
    }
    return std::unique_ptr<CableControlClient>(new CableControlClient(*fd, got > 1 ? -1 : got));
}

CableControlClient::~CableControlClient() {
    // Hands the end back and waits for the server to have freed it, so that a client made
    // right after this one (a reopened link) is given the same end.
    Writer w;
    w.u8(uint8_t(Msg::Release));
    std::vector<uint8_t> reply;
    if (sendFrame(fd_, w)) recvFrame(fd_, reply, kMaxFrame, std::chrono::steady_clock::now() + kReplyBound);
    ::close(fd_);
}

Result<std::vector<uint8_t>> CableControlClient::request(const std::vector<uint8_t>& body) {
    std::lock_guard lock(mutex_);
    Writer w;
    w.bytes(body);
    std::vector<uint8_t> reply;
    // Unmount may wait for its own time-out on the server.
    if (!sendFrame(fd_, w) || !recvFrame(fd_, reply, kMaxFrame, std::chrono::steady_clock::now() + 2 * kReplyBound + std::chrono::seconds(120)))
        return lostServer();
    return reply;
}

Result<void> CableControlClient::simple(const std::vector<uint8_t>& body) {
    auto reply = request(body);
    if (!reply) return reply.error();
    Reader r(*reply);
    return status(r);
}

Result<void> CableControlClient::plug(int end) { return simple(Writer().u8(uint8_t(Msg::Plug)).u8(uint8_t(end)).body()); }
Result<void> CableControlClient::unplug(int end) {
    return simple(Writer().u8(uint8_t(Msg::Unplug)).u8(uint8_t(end)).body());
}
Result<void> CableControlClient::powerLoss() { return simple(Writer().u8(uint8_t(Msg::PowerLoss)).body()); }
Result<void> CableControlClient::powerCycle() { return simple(Writer().u8(uint8_t(Msg::PowerCycle)).body()); }
Result<void> CableControlClient::silenceSoftware(int end, bool on) {
    return simple(Writer().u8(uint8_t(Msg::Silence)).u8(uint8_t(end)).u8(on).body());
}
Result<void> CableControlClient::scriptPollState(int end, uint8_t state) {
    return simple(Writer().u8(uint8_t(Msg::ScriptPoll)).u8(uint8_t(end)).u8(state).body());
}
Result<void> CableControlClient::addFault(const Fault& fault) {
    Writer w;
    w.u8(uint8_t(Msg::AddFault));
    encodeFault(w, fault);
    return simple(w.body());
}
Result<void> CableControlClient::clearFaults() { return simple(Writer().u8(uint8_t(Msg::ClearFaults)).body()); }
Result<void> CableControlClient::setExclusiveBusy(int end, bool busy) {
    return simple(Writer().u8(uint8_t(Msg::ExclusiveBusy)).u8(uint8_t(end)).u8(busy).body());
}
Result<void> CableControlClient::setUnmountBehaviour(int end, UnmountBehaviour behaviour) {
    return simple(Writer().u8(uint8_t(Msg::UnmountBehaviour)).u8(uint8_t(end)).u8(uint8_t(behaviour)).body());
}
Result<size_t> CableControlClient::queueDepth(int towardEnd) {
    auto reply = request(Writer().u8(uint8_t(Msg::QueueDepth)).u8(uint8_t(towardEnd)).body());
    if (!reply) return reply.error();
    Reader r(*reply);
    if (auto s = status(r); !s) return s.error();
    uint32_t n = 0;
    if (!r.u32(n)) return Error{EPROTO, "malformed reply from the cable server"};
    return size_t(n);
}

Result<std::vector<CableDevice>> CableControlClient::enumerate(const CableMatch& match) {
    auto reply = request(Writer().u8(uint8_t(Msg::Enumerate)).u16(match.vendorId).u16(match.productId).body());
    if (!reply) return reply.error();
    Reader r(*reply);
    if (auto s = status(r); !s) return s.error();
    uint8_t has = 0;
    std::vector<CableDevice> out;
    if (!r.u8(has)) return Error{EPROTO, "malformed reply from the cable server"};
    if (has) {
        CableDevice d;
        if (!r.device(d)) return Error{EPROTO, "malformed reply from the cable server"};
        out.push_back(std::move(d));
    }
    return out;
}

Result<void> CableControlClient::unmount(const std::string& identity, Clock::duration timeout) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    return simple(Writer().u8(uint8_t(Msg::Unmount)).str(identity).u32(uint32_t(std::clamp<int64_t>(ms, 0, 120'000))).body());
}

Result<void> CableControlClient::mount(const std::string& identity) {
    return simple(Writer().u8(uint8_t(Msg::Mount)).str(identity).body());
}

// ---------------------------------------------------------------------------------------

CableSocketDiscovery::CableSocketDiscovery(std::string socketPath, int end) : path_(std::move(socketPath)), wantedEnd_(end) {}

CableSocketDiscovery::~CableSocketDiscovery() = default;

Result<std::shared_ptr<CableControlClient>> CableSocketDiscovery::control() {
    std::lock_guard lock(mutex_);
    if (!control_) {
        auto c = CableControlClient::connect(path_, wantedEnd_);
        if (!c) return c.error();
        control_ = std::move(*c);
        wantedEnd_ = control_->end();  // a reconnect keeps the same end
    }
    return control_;
}

int CableSocketDiscovery::end() {
    auto c = control();
    return c ? (*c)->end() : -1;
}

void CableSocketDiscovery::dropControl(const std::shared_ptr<CableControlClient>& dead) {
    std::lock_guard lock(mutex_);
    if (!dead || control_ == dead) control_.reset();  // reconnect next time, to the same end
}

Result<std::vector<CableDevice>> CableSocketDiscovery::enumerate(const CableMatch& match) {
    auto c = control();
    if (!c) return c.error();
    auto r = (*c)->enumerate(match);
    if (!r && r.error().code == ENODEV) dropControl(*c);
    return r;
}

Result<CableWatch> CableSocketDiscovery::watch(const CableMatch& match, Callback callback) {
    auto first = openEvents(match);
    if (!first) return first.error();
    CableWatch w;
    w.present = first->present;
    // The discovery outlives its watches (the transporter cancels its watch before it lets the
    // discovery go), so the reader may reconnect through it.
    w.subscription = std::make_unique<SocketSubscription>(
        std::move(*first), std::move(callback), [this, match] {
            dropControl(nullptr);  // the old server's control connection is dead too
            return openEvents(match);
        }, path_);
    return w;
}

Result<EventsConnection> CableSocketDiscovery::openEvents(const CableMatch& match) {
    auto c = control();
    if (!c) return c.error();
    auto fd = hello(path_, Role::Events, (*c)->end(), match, {});
    if (!fd) {
        dropControl(*c);
        return fd.error();
    }
    std::vector<uint8_t> body;
    EventsConnection events;
    int32_t err = 0;
    uint8_t has = 0;
    if (!recvFrame(*fd, body, kMaxFrame, std::chrono::steady_clock::now() + kReplyBound)) {
        ::close(*fd);
        dropControl(*c);
        return lostServer();
    }
    Reader r(body);
    if (!r.i32(err) || err != 0 || !r.u8(has)) {
        ::close(*fd);
        return Error{err ? err : EPROTO, "cable server refused the watch"};
    }
    if (has) {
        CableDevice d;
        if (!r.device(d)) {
            ::close(*fd);
            return Error{EPROTO, "malformed reply from the cable server"};
        }
        events.present.push_back(std::move(d));
    }
    events.fd = *fd;
    return events;
}

Result<void> CableSocketDiscovery::unmount(const CableDevice& device, Clock::duration timeout) {
    auto c = control();
    if (!c) return c.error();
    auto r = (*c)->unmount(device.identity, timeout);
    if (!r && r.error().code == ENODEV) dropControl(*c);
    return r;
}

Result<void> CableSocketDiscovery::mount(const CableDevice& device) {
    auto c = control();
    if (!c) return c.error();
    auto r = (*c)->mount(device.identity);
    if (!r && r.error().code == ENODEV) dropControl(*c);
    return r;
}

Result<std::unique_ptr<ScsiChannel>> CableSocketDiscovery::openExclusive(const CableDevice& device) {
    auto c = control();
    if (!c) return c.error();
    auto fd = hello(path_, Role::Channel, (*c)->end(), {}, device.identity);
    if (!fd) {
        dropControl(*c);
        return fd.error();
    }
    std::vector<uint8_t> body;
    if (!recvFrame(*fd, body, kMaxFrame, std::chrono::steady_clock::now() + kReplyBound)) {
        ::close(*fd);
        return lostServer();
    }
    Reader r(body);
    if (auto s = status(r); !s) {
        ::close(*fd);
        return s.error();
    }
    return std::unique_ptr<ScsiChannel>(std::make_unique<SocketChannel>(*fd));
}

}  // namespace plat::cable
