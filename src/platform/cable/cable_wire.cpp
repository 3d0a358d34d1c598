/*
 * Moves the cable protocol's bytes: builds and parses little-endian frame bodies, transfers them
 * whole over a Unix stream socket, passes descriptors and maps shared memory. A Writer grows a
 * body that sendFrame prefixes with its length; recvFrame undoes this, and a Reader walks the
 * body, taking the fields in the order they were written. After a transfer fails midway the
 * stream's position is lost, so the connection cannot carry further frames.
 */
#include "platform/cable/cable_wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::cable::wire {

Writer& Writer::u8(uint8_t v) {
    b_.push_back(v);
    return *this;
}
// Low byte first: 0x1234 goes out as 34 12. The wider writers split into halves the same way, so
// the order does not depend on the host.
Writer& Writer::u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
Writer& Writer::u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
Writer& Writer::u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
Writer& Writer::str(const std::string& s) {
    // A longer string is cut to 1024 bytes without notice; the length written is the cut one, so
    // the Reader stays in step.
    const size_t n = std::min<size_t>(s.size(), 1024);
    u16(uint16_t(n));
    b_.insert(b_.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
    return *this;
}
Writer& Writer::bytes(std::span<const uint8_t> b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}
// The field order is part of the format and has to match Reader::device.
Writer& Writer::device(const CableDevice& d) {
    return str(d.identity).str(d.productName).str(d.blockDevice).str(d.genericDevice).u16(d.vendorId).u16(d.productId);
}

bool Reader::u8(uint8_t& v) {
    if (at_ + 1 > b_.size()) return false;
    v = b_[at_++];
    return true;
}
// A read that fails halfway has already moved the cursor: with one byte left, the low byte is
// consumed before the high one is missed. After a false the Reader is no longer usable for further
// fields.
bool Reader::u16(uint16_t& v) {
    uint8_t a, b;
    if (!u8(a) || !u8(b)) return false;
    v = uint16_t(a | b << 8);
    return true;
}
bool Reader::u32(uint32_t& v) {
    uint16_t a, b;
    if (!u16(a) || !u16(b)) return false;
    v = uint32_t(a) | uint32_t(b) << 16;
    return true;
}
bool Reader::u64(uint64_t& v) {
    uint32_t a, b;
    if (!u32(a) || !u32(b)) return false;
    v = uint64_t(a) | uint64_t(b) << 32;
    return true;
}
bool Reader::i32(int32_t& v) {
    uint32_t u;
    if (!u32(u)) return false;
    v = int32_t(u);
    return true;
}
bool Reader::str(std::string& s) {
    uint16_t n;
    // The length comes from the peer, so it is checked against what is left of the body before any
    // byte is copied.
    if (!u16(n) || at_ + n > b_.size()) return false;
    s.assign(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return true;
}
bool Reader::bytes(std::span<uint8_t> out) {
    if (at_ + out.size() > b_.size()) return false;
    std::memcpy(out.data(), b_.data() + at_, out.size());
    at_ += out.size();
    return true;
}
bool Reader::device(CableDevice& d) {
    return str(d.identity) && str(d.productName) && str(d.blockDevice) && str(d.genericDevice) && u16(d.vendorId) &&
           u16(d.productId);
}

bool sendAll(int fd, std::span<const std::span<const uint8_t>> parts) {
    std::vector<iovec> iov;
    for (auto p : parts) {
        // Empty parts are dropped, so a call with nothing to send succeeds without touching the
        // socket. The const_cast is needed because iovec has no const form; sendmsg only reads the
        // bytes.
        if (!p.empty()) iov.push_back(iovec{const_cast<uint8_t*>(p.data()), p.size()});
    }
    size_t first = 0;
    while (first < iov.size()) {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        msg.msg_iovlen = iov.size() - first;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = size_t(n);
        // Steps over the parts that went out whole, then trims the one cut short. With parts of 4
        // and 100 bytes and 30 taken, the first is done and the second resumes at offset 26 with
        // 74 left.
        while (first < iov.size() && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < iov.size() && left > 0) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

bool recvAll(int fd, std::span<uint8_t> out, Deadline deadline) {
    size_t got = 0;
    while (got < out.size()) {
        // Try first, wait only when nothing is there: packet replies mostly arrive at once.
        ssize_t n = ::recv(fd, out.data() + got, out.size() - got, deadline ? MSG_DONTWAIT : MSG_WAITALL);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        // The peer closed the stream; bytes already received do not make this a success.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // Without a deadline, EAGAIN means the socket's own receive time-out ran out, which ends
        // the transfer.
        if (!deadline || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Waits at most 60 seconds per round, so the count fits poll's int. A round that ends
        // early just loops, and the time left is worked out again from the fixed deadline.
        int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 60'000)));
        if (r < 0 && errno != EINTR) return false;
    }
    return true;
}

bool sendFrame(int fd, const Writer& w) {
    uint8_t len[4];
    const uint32_t n = uint32_t(w.body().size());
    // A body of 300 bytes gets the prefix 2C 01 00 00.
    for (int i = 0; i < 4; ++i) len[i] = uint8_t(n >> (8 * i));
    std::span<const uint8_t> parts[] = {len, w.body()};
    return sendAll(fd, parts);
}

bool recvFrame(int fd, std::vector<uint8_t>& body, uint32_t limit, Deadline deadline) {
    uint8_t len[4];
    if (!recvAll(fd, len, deadline)) return false;
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    // The limit is checked before the resize, so the peer's number cannot force a large
    // allocation. Zero is refused because a frame has at least its type byte.
    if (n == 0 || n > limit) return false;
    body.resize(n);
    // The deadline is a point in time, so length and body share it rather than each getting the
    // full wait.
    return recvAll(fd, body, deadline);
}

void encodeFault(Writer& w, const Fault& f) {
    w.i32(f.end).i32(f.opcode).i32(f.subcode).u32(f.skip).u32(f.every).i32(f.count).u8(uint8_t(f.action));
    w.u8(f.key).u8(f.asc).u8(f.ascq).u32(uint32_t(f.residual));
    w.u64(uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(f.delay).count()));
}

// Reads the fields in encodeFault's order. The key and sense bytes go straight into the result, so
// it may be partly changed when this returns false.
bool decodeFault(Reader& r, Fault& f) {
    int32_t end, op, sub, count;
    uint32_t skip, every, residual;
    uint8_t action;
    uint64_t delayUs;
    if (!(r.i32(end) && r.i32(op) && r.i32(sub) && r.u32(skip) && r.u32(every) && r.i32(count) && r.u8(action) &&
          r.u8(f.key) && r.u8(f.asc) && r.u8(f.ascq) && r.u32(residual) && r.u64(delayUs)))
        return false;
    // Minus one is accepted for end, opcode and subcode, but nothing lower. An action numbered
    // above Delay is refused, so a new one placed after it needs this bound moved.
    if (end < -1 || end > 1 || op < -1 || op > 255 || sub < -1 || sub > 255 || action > uint8_t(FaultAction::Delay))
        return false;
    f.end = end;
    f.opcode = op;
    f.subcode = sub;
    f.skip = skip;
    f.every = every;
    f.count = count;
    f.action = FaultAction(action);
    f.residual = residual;
    // Capped at one hour while still unsigned; a huge value would otherwise turn negative in the
    // signed duration.
    f.delay = std::chrono::microseconds(std::min<uint64_t>(delayUs, 3'600'000'000ull));
    return true;
}

// Needs at least one byte to send, since on a stream socket a descriptor travels only with data.
// The receiver gets a duplicate; passFd stays open and remains the caller's.
bool sendWithDescriptor(int fd, std::span<const uint8_t> bytes, int passFd) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts for the buffer.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // The descriptor went with the first byte; the rest, if the send was short, follows plainly.
    std::span<const uint8_t> rest[] = {bytes.subspan(size_t(n))};
    return sendAll(fd, rest);
}

bool recvAllWithDescriptor(int fd, std::span<uint8_t> out, int& passed) {
    passed = -1;
    if (out.empty()) return true;
    iovec iov{out.data(), out.size()};
    // Zeroed so that the loop below finds no descriptor after a failed recvmsg. The room for four
    // lets surplus descriptors be seen and closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (passed < 0) passed = got;
            else ::close(got);  // one descriptor per head at most
        }
    }
    // The rest is read by plain recv, which picks up no descriptors. On failure the one received
    // is closed here, so the caller owns one only after a true return.
    if (n <= 0 || !recvAll(fd, out.subspan(size_t(n)))) {
        if (passed >= 0) ::close(passed);
        passed = -1;
        return false;
    }
    return true;
}

Result<SharedRegion> SharedRegion::create(size_t size) {
    const int fd = ::memfd_create("linkdesk-cable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return Error{errno, "memfd_create: " + std::string(std::strerror(errno))};
    // The size must be set before the seals, which forbid changing it. F_SEAL_SEAL then stops
    // either side from adding more, such as one against writing.
    if (::ftruncate(fd, off_t(size)) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return Error{e, "cannot size the shared region: " + std::string(std::strerror(e))};
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return Error{e, "cannot map the shared region: " + std::string(std::strerror(e))};
    }
    return SharedRegion(static_cast<uint8_t*>(p), size, fd);
}

Result<SharedRegion> SharedRegion::adopt(int fd, size_t size) {
    struct stat st{};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // The seals are read before the size: once shrinking is ruled out, the size found by fstat
    // cannot drop before or after the mapping.
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || ::fstat(fd, &st) != 0 || size == 0 || uint64_t(st.st_size) < size) {
        ::close(fd);
        return Error{EINVAL, "shared region not sealed against shrinking or shorter than its size"};
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int e = errno;
    ::close(fd);
    if (p == MAP_FAILED) return Error{e, "cannot map the shared region: " + std::string(std::strerror(e))};
    return SharedRegion(static_cast<uint8_t*>(p), size, -1);
}

SharedRegion::SharedRegion(SharedRegion&& o) noexcept : data_(o.data_), size_(o.size_), fd_(o.fd_) {
    o.data_ = nullptr;
    o.size_ = 0;
    o.fd_ = -1;
}

SharedRegion& SharedRegion::operator=(SharedRegion&& o) noexcept {
    if (this != &o) {
        release();
        // After release this object is empty, so the swaps leave the source empty too and its
        // destructor frees nothing.
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(fd_, o.fd_);
    }
    return *this;
}

SharedRegion::~SharedRegion() { release(); }

void SharedRegion::release() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

// The results are ignored because the sizes are only a help: the kernel may grant less, and the
// transfer loops cope with short sends and reads.
void tuneSocket(int fd) {
    // Room for a whole wire packet and its head in one go.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

Result<int> connectUnix(const std::string& path) {
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, which leaves room for the closing zero already in
    // the cleared address.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return Error{ENAMETOOLONG, "cable socket path too long"};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{errno, "socket: " + std::string(std::strerror(errno))};
    tuneSocket(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        ::close(fd);
        return Error{e, "cannot reach the cable at " + path + ": " + std::strerror(e)};
    }
    return fd;
}

}  // namespace plat::cable::wire
