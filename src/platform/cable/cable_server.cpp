/*
 * Puts one EmulatedCable behind a Unix stream socket for other processes of the same user.
 * listen() starts an accept thread, which gives each admitted connection a thread of its own; the
 * connection's first frame, a Hello, then decides whether it carries control requests, device
 * events or SCSI commands. The connection list, the claims on the two ends and the stop flag are
 * shared under mutex_. Finished connections are joined and closed by reap(), from the accept loop
 * while the server runs and from stop() at the end. stop() has to end the accept thread before it
 * touches the others.
 */
#include "platform/cable/cable_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/cable/cable_wire.hpp"
#include "platform/core/log.hpp"

namespace plat::cable {

using namespace wire;

// One accepted connection, held in connections_ until reap() takes it out. Its serving thread
// works through a plain reference, so the object must outlive that thread.
struct CableServer::Connection {
    int fd = -1;
    std::thread thread;
    // Set as the serving thread's last act; reap() takes it as leave to join and destroy.
    std::atomic<bool> done{false};
    // Keeps frames on an events connection whole and in order, since the snapshot and the pump's
    // events are sent from different places.
    std::mutex writeMutex;
    // A channel's own reply socket, when it handed one over: stop() shuts it down too, or a
    // client that never reads its replies would hold the serving thread in a send forever.
    std::mutex replyMutex;
    // Guarded by replyMutex. serveChannel() owns and closes the descriptor; stop() only shuts it
    // down.
    int replyFd = -1;
};

namespace {

// Whether a process accepts connections on the Unix socket at `path`.
bool socketServed(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A full backlog can report EAGAIN, and there is still a listener behind it, so that counts as
    // served. A socket file left by a dead process refuses the connection instead. The result is
    // taken before close() can change errno.
    const bool served = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 || errno == EAGAIN;
    ::close(fd);
    return served;
}

}  // namespace

CableServer::CableServer(std::shared_ptr<EmulatedCable> cable) : cable_(std::move(cable)) {}

CableServer::~CableServer() { stop(); }

// Nothing is kept on failure that stop() would act on: listenFd_ goes back to -1, and path_ is set
// only once the socket listens, because stop() deletes the file at that path.
Result<void> CableServer::listen(const std::filesystem::path& socketPath) {
    sockaddr_un addr{};
    const std::string p = socketPath.string();
    // The terminating zero needs room too: with the 108 bytes Linux gives sun_path, a path of 107
    // characters passes and one of 108 is refused.
    if (p.empty() || p.size() >= sizeof(addr.sun_path)) return Error{ENAMETOOLONG, "socket path too long: " + p};
    struct stat st{};
    // lstat() looks at the entry itself, so a symbolic link is refused even when it points to a
    // socket.
    if (::lstat(p.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return Error{EEXIST, "not a socket of ours: " + p};
        // A server answering behind the file keeps it: replacing the file would leave that
        // server's daemons on a cable nobody else can reach. Only a file nobody serves any
        // more (a server that was killed) is taken over.
        if (socketServed(p)) return Error{EADDRINUSE, p + " is already in use by another cable server"};
        ::unlink(p.c_str());
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.data(), p.size());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return Error{errno, "socket: " + std::string(std::strerror(errno))};
    // The socket file is created by bind() with mode 0777 less the mask, so 0177 leaves 0600,
    // owner only. The mask belongs to the whole process, which is why it is put back right after
    // the call.
    const mode_t old = ::umask(0177);
    const int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    if (rc != 0 || ::listen(listenFd_, 16) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        // Saved first, as close() may overwrite errno.
        int e = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        return Error{e, "cannot listen on " + p + ": " + std::strerror(e)};
    }
    path_ = socketPath;
    // Started last, because the loop polls both the listening socket and the wake pipe.
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

void CableServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // A server that never listened, or is already stopping, has nothing to take down here.
        // This makes a stop() followed by the destructor harmless.
        if (stopping_ || listenFd_ < 0) {
            stopping_ = true;
            return;
        }
        stopping_ = true;
    }
    // The byte makes the wake pipe readable, which ends the accept loop's poll at once. After the
    // join no connection can be added, so the walk below sees them all.
    char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &b, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    cable_->abortWaits();  // a control thread may be in an unanswered unmount
    {
        std::lock_guard lock(mutex_);
        // Shut down, not closed: a thread blocked in a receive or send on the socket returns and
        // winds up by itself, while the descriptor number stays reserved until reap() has joined
        // it.
        for (auto& c : connections_) {
            ::shutdown(c->fd, SHUT_RDWR);
            std::lock_guard reply(c->replyMutex);
            if (c->replyFd >= 0) ::shutdown(c->replyFd, SHUT_RDWR);
        }
    }
    reap(true);
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    ::unlink(path_.c_str());
}

// Takes out the finished connections, or all of them, under the lock, and joins them after
// releasing it. A serving thread may still need mutex_ in releaseEnd() or stopping(), so joining
// with the lock held could deadlock.
void CableServer::reap(bool all) {
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

void CableServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // The one-second limit lets finished connections be reaped even when nobody new connects.
        int r = ::poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        reap(false);
        if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred{};
        socklen_t len = sizeof(cred);
        // The kernel supplies the peer's user id, so the check does not depend on anything the
        // client sends.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            plat::log("cable server: refused a connection from another user");
            ::close(fd);
            continue;
        }
        tuneSocket(fd);
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // The pointer stays good when the vector grows or shrinks: only the owning unique_ptr
        // moves, not the Connection.
        Connection* c = conn.get();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(conn));
        c->thread = std::thread([this, c] {
            serve(*c);
            ::shutdown(c->fd, SHUT_RDWR);  // the peer sees the end now, not when the fd is reaped
            // Nothing may use c after this, since reap() is now free to join the thread and
            // destroy the object.
            c->done = true;
        });
    }
}

bool CableServer::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Claims are counted. Asking for end 0 or 1 adds a claim even if the end is already held, while
// kAnyEnd looks for one with none: counts of {1, 0} give end 1, and {1, 1} give -1. Other values
// must not get here, as wanted indexes claims_.
int CableServer::claimEnd(int wanted) {
    std::lock_guard lock(mutex_);
    if (wanted == kAnyEnd) {
        wanted = claims_[0] == 0 ? 0 : claims_[1] == 0 ? 1 : -1;
        if (wanted < 0) return -1;
    }
    claims_[wanted]++;
    return wanted;
}

void CableServer::releaseEnd(int end) {
    std::lock_guard lock(mutex_);
    if (end >= 0 && end <= 1 && claims_[end] > 0) claims_[end]--;
}

void CableServer::serve(Connection& c) {
    std::vector<uint8_t> body;
    // A client that connects and stays silent holds its thread for ten seconds at most; later
    // frames carry no such deadline here.
    if (!recvFrame(c.fd, body, kMaxFrame, std::chrono::steady_clock::now() + std::chrono::seconds(10))) return;
    Reader r(body);
    uint8_t type, role, end;
    CableMatch match;
    std::string identity;
    // One Hello layout serves all roles, so every field must be present even where the role
    // ignores it. A malformed one ends the connection without an answer. kAnyEnd passes here for
    // each role, but the events and channel cases below then require 0 or 1.
    if (!(r.u8(type) && r.u8(role) && r.u8(end) && r.u16(match.vendorId) && r.u16(match.productId) &&
          r.str(identity)) ||
        type != uint8_t(Msg::Hello) || (end > 1 && end != kAnyEnd && !(end == kNoEndByte && Role(role) == Role::Control))) {
        return;
    }
    switch (Role(role)) {
        case Role::Control:
            serveControl(c, end);
            break;
        case Role::Events:
            if (end <= 1) serveEvents(c, end, match);
            break;
        case Role::Channel:
            if (end <= 1) serveChannel(c, end, identity);
            break;
    }
}

// Answers the Hello with the end it got, then handles one request at a time until the peer closes.
// A request whose arguments do not decode ends the connection with no reply, and the guard below
// still returns the claim.
void CableServer::serveControl(Connection& c, int wanted) {
    const bool noEnd = wanted == kNoEndByte;
    const int end = noEnd ? -1 : claimEnd(wanted);
    struct Claim {
        CableServer* server;
        int end;
        ~Claim() {
            if (end >= 0) server->releaseEnd(end);
        }
    } claim{this, end};  // every way out of this connection gives the end back
    Writer hello;
    // Three outcomes: a claimed end gives 0 and its number, no end wanted gives 0 and kNoEndByte,
    // and both ends taken gives EBUSY and kAnyEnd, after which the connection closes.
    hello.i32(end < 0 && !noEnd ? EBUSY : 0).u8(noEnd ? kNoEndByte : uint8_t(end < 0 ? kAnyEnd : end));
    if (!sendFrame(c.fd, hello) || (end < 0 && !noEnd)) return;
    std::vector<uint8_t> body;
    while (recvFrame(c.fd, body)) {
        Reader r(body);
        uint8_t type = 0;
        r.u8(type);
        Writer out;
        auto reply = [&](const Result<void>& res) {
            out.i32(res ? 0 : res.error().code).str(res ? std::string() : res.error().message);
        };
        // Reads an end from the request body. Tests may act on either end, whichever one this
        // connection claimed.
        auto endArg = [&](int& e) {
            uint8_t v = 0;
            if (!r.u8(v) || v > 1) return false;
            e = v;
            return true;
        };
        int e = 0;
        // These three act on the end claimed at the Hello and carry none in the request, so they
        // need a connection that has one.
        const bool forEnd = Msg(type) == Msg::Enumerate || Msg(type) == Msg::Unmount || Msg(type) == Msg::Mount;
        if (forEnd && end < 0) {
            // A connection without an end has no device of its own to look at.
            reply(Error{EINVAL, "this connection speaks for no end"});
            if (!sendFrame(c.fd, out)) break;
            continue;
        }
        switch (Msg(type)) {
            case Msg::Enumerate: {
                CableMatch m;
                if (!r.u16(m.vendorId) || !r.u16(m.productId)) return;
                auto d = cable_->device(end, m);
                // The result comes first, then a presence byte, and the device only when that byte
                // is 1; no matching device is a success with 0.
                reply({});
                out.u8(d ? 1 : 0);
                if (d) out.device(*d);
                break;
            }
            case Msg::Unmount: {
                std::string id;
                uint32_t ms = 0;
                if (!r.str(id) || !r.u32(ms)) return;
                // The wait is capped at two minutes: a request for 300,000 ms waits 120,000.
                // stop() cuts it short through abortWaits().
                reply(cable_->unmount(end, id, std::chrono::milliseconds(std::min<uint32_t>(ms, 120'000))));
                break;
            }
            case Msg::Mount: {
                std::string id;
                if (!r.str(id)) return;
                reply(cable_->mount(end, id));
                break;
            }
            case Msg::Plug:
                if (!endArg(e)) return;
                cable_->plug(e);
                reply({});
                break;
            case Msg::Unplug:
                if (!endArg(e)) return;
                cable_->unplug(e);
                reply({});
                break;
            case Msg::PowerLoss:
                cable_->powerLoss();
                reply({});
                break;
            case Msg::PowerCycle:
                reply(cable_->powerCycle() ? Result<void>{} : Result<void>(Error{ENODEV, "the chip did not come back"}));
                break;
            case Msg::Silence: {
                uint8_t on = 0;
                if (!endArg(e) || !r.u8(on)) return;
                cable_->silenceSoftware(e, on != 0);
                reply({});
                break;
            }
            case Msg::ScriptPoll: {
                uint8_t s = 0;
                if (!endArg(e) || !r.u8(s)) return;
                cable_->scriptPollState(e, s);
                reply({});
                break;
            }
            case Msg::AddFault: {
                Fault f;
                if (!decodeFault(r, f)) return;
                cable_->addFault(f);
                reply({});
                break;
            }
            case Msg::ClearFaults:
                cable_->clearFaults();
                reply({});
                break;
            case Msg::ExclusiveBusy: {
                uint8_t on = 0;
                if (!endArg(e) || !r.u8(on)) return;
                cable_->setExclusiveBusy(e, on != 0);
                reply({});
                break;
            }
            case Msg::UnmountBehaviour: {
                uint8_t b = 0;
                // The range is checked before the cast, which relies on NoAnswer being the last
                // enumerator.
                if (!endArg(e) || !r.u8(b) || b > uint8_t(UnmountBehaviour::NoAnswer)) return;
                cable_->setUnmountBehaviour(e, UnmountBehaviour(b));
                reply({});
                break;
            }
            case Msg::QueueDepth:
                if (!endArg(e)) return;
                reply({});
                out.u32(uint32_t(cable_->queueDepth(e)));
                break;
            case Msg::Release:
                // Free before the answer: a client that reconnects right after finds its end.
                releaseEnd(claim.end);
                // Keeps the guard from releasing a second time, which could take away the claim of
                // a client that got the same end in between.
                claim.end = -1;
                reply({});
                sendFrame(c.fd, out);
                return;
            default:
                return;
        }
        if (!sendFrame(c.fd, out)) break;
    }
}

// Sends the device present now, then each later event through the pump. The thread itself only
// waits for the peer to go away.
void CableServer::serveEvents(Connection& c, int end, const CableMatch& match) {
    CableEventPump pump([&c](const CableEvent& ev) {
        Writer w;
        w.u8(uint8_t(Msg::Event)).u8(uint8_t(ev.kind)).device(ev.device);
        std::lock_guard lock(c.writeMutex);
        sendFrame(c.fd, w);
    });
    uint64_t id = 0;
    {
        // The snapshot reply goes out before any event the pump may already hold.
        std::lock_guard lock(c.writeMutex);
        // Listener and snapshot come from one call made under writeMutex, so an event that arrives
        // meanwhile waits in the pump's callback until the snapshot is out.
        auto present = cable_->addListener(end, match, pump.sink(), id);
        Writer w;
        w.i32(0).u8(present ? 1 : 0);
        if (present) w.device(*present);
        sendFrame(c.fd, w);
    }
    uint8_t sink[64];
    // Incoming bytes are discarded; the loop ends when the peer closes or stop() shuts the socket
    // down.
    while (::recv(c.fd, sink, sizeof(sink), 0) > 0) {
    }
    // The listener goes before the pump, whose sink it was given; the callback also refers to c,
    // so both must be finished before this returns.
    cable_->removeListener(id);
    pump.cancel();
}

// Holds the device's exclusive token for the life of the connection and runs the client's commands
// with it, one after another. A refused open is reported in the Hello answer and ends the
// connection.
void CableServer::serveChannel(Connection& c, int end, const std::string& identity) {
    auto token = cable_->openExclusive(end, identity);
    Writer hello;
    hello.i32(token ? 0 : token.error().code).str(token ? std::string() : token.error().message);
    if (!sendFrame(c.fd, hello) || !token) return;
    std::vector<uint8_t> data;
    std::optional<SharedRegion> shared;
    int replyFd = c.fd;  // the client's own reply socket once it handed one over
    // The loop is left by break, not return, so that the reply socket is closed and the channel
    // given back below.
    for (;;) {
        uint8_t head[kExecRequestHead];
        int passed = -1;
        if (!recvAllWithDescriptor(c.fd, head, passed)) break;
        Reader r(head);
        uint8_t type = 0, dir = 0;
        ScsiCdb cdb{};
        uint32_t timeoutMs = 0, len = 0;
        r.u8(type);
        r.bytes(cdb);
        r.u8(dir);
        r.u32(timeoutMs);
        r.u32(len);
        if (type == uint8_t(Msg::AttachShared)) {
            // EBADF stands when no descriptor came with the request, and EINVAL replaces it when
            // the size is over kSharedSize. After a refusal an earlier region stays in use.
            int err = EBADF;
            if (passed >= 0 && len <= kSharedSize) {
                auto region = SharedRegion::adopt(passed, len);
                err = region ? 0 : region.error().code;
                if (region) shared = std::move(*region);
            } else if (passed >= 0) {
                ::close(passed);
                err = EINVAL;
            }
            Writer w;
            // Attach answers use the layout of a command reply, with the error in the system error
            // field and no data to follow.
            w.u8(uint8_t(ScsiIoResult::Ok)).i32(err).u8(0).bytes(ScsiSense{}).u32(0).u32(0);
            std::span<const uint8_t> parts[] = {w.body()};
            if (!sendAll(c.fd, parts)) break;
            continue;
        }
        if (type == uint8_t(Msg::AttachReplies)) {
            struct stat st{};
            // One reply socket per channel: once replyFd differs from the connection, another is
            // answered with EINVAL.
            const bool usable = passed >= 0 && replyFd == c.fd && ::fstat(passed, &st) == 0 && S_ISSOCK(st.st_mode);
            Writer w;
            w.u8(uint8_t(ScsiIoResult::Ok)).i32(usable ? 0 : EINVAL).u8(0).bytes(ScsiSense{}).u32(0).u32(0);
            std::span<const uint8_t> parts[] = {w.body()};
            // Acknowledged on the connection itself before the switch; only command replies move
            // to the new socket.
            if (!sendAll(c.fd, parts)) {
                if (passed >= 0) ::close(passed);
                break;
            }
            if (usable) {
                replyFd = passed;
                {
                    // The lock is dropped before stopping() takes mutex_. stop() takes mutex_
                    // first and replyMutex second, so holding both here in the other order could
                    // deadlock.
                    std::lock_guard lock(c.replyMutex);
                    c.replyFd = passed;
                }
                if (stopping()) ::shutdown(passed, SHUT_RDWR);  // stop() may have looked already
            } else if (passed >= 0) {
                ::close(passed);
            }
            continue;
        }
        if (passed >= 0) ::close(passed);  // a descriptor rides only on an attach
        const bool inRegion = type == uint8_t(Msg::ExecuteShared);
        // A bad header ends the channel, because data may follow it and the start of the next
        // request could no longer be found.
        if ((type != uint8_t(Msg::Execute) && !inRegion) || dir > uint8_t(ScsiDirection::Out) || len > kMaxData) break;
        // The length is the client's, so it is held against the region really attached: 8192 bytes
        // against a region of 4096 ends the channel.
        if (inRegion && (!shared || len > shared->bytes().size())) break;
        std::span<uint8_t> buffer;
        if (inRegion) {
            buffer = shared->bytes().first(len);
        } else {
            data.resize(len);
            // Only an inline Out command has data behind its header; for In the buffer is just
            // room for the device to fill.
            if (dir == uint8_t(ScsiDirection::Out) && !recvAll(c.fd, data)) break;
            buffer = data;
        }
        ScsiOutcome o = cable_->execute(end, *token, cdb, ScsiDirection(dir), buffer,
                                        std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 60'000)));
        Writer w;
        // The chip fills the whole buffer of a command it carries out; nothing else goes back.
        const uint32_t back = dir == uint8_t(ScsiDirection::In) && o.completedGood() ? len : 0;
        // A good In command of 512 bytes reports 512 here; one that ends in a check condition
        // reports 0, and the client reads no data after the sense.
        w.u8(uint8_t(o.io)).i32(o.sysError).u8(o.status).bytes(o.sense).u32(uint32_t(o.residual)).u32(back);
        // For a shared command the length is still reported but no bytes follow, as the data
        // already lies in the region.
        std::span<const uint8_t> parts[] = {w.body(), inRegion ? std::span<const uint8_t>() : std::span<const uint8_t>(data.data(), back)};
        if (!sendAll(replyFd, parts)) break;
    }
    if (replyFd != c.fd) {
        // Cleared and closed under one lock, so stop() cannot shut down a descriptor number that
        // has since been given to something else.
        std::lock_guard lock(c.replyMutex);
        c.replyFd = -1;
        ::close(replyFd);  // the client's reader sees the end at once
    }
    cable_->closeChannel(end, *token);
}

}  // namespace plat::cable
