#pragma once
// The cable server's socket protocol, shared by the server and its client.
//
// A connection starts with a Hello naming its role; each role then speaks request/reply
// frames (control, channel) or receives pushed events (events). A frame is a u32 length
// (little-endian) and that many bytes; its first byte is the message type. Execute frames
// carry the data phase right after a fixed head so both sides move packet bytes straight
// between the socket and the caller's buffer. Every length is bounded before use.
//
// A channel may instead attach a shared region (a sealed memory file passed once over the
// socket); its data phases then sit in the region and only the heads cross the socket, which
// saves the socket's two copies and its per-buffer wake-ups on every packet. It may also hand
// over a socket of its own for the replies: a client waiting for a reply then sleeps on a
// socket the server never frees buffer space of, so the server taking in the request no
// longer wakes it for nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/cable/emulated_cable.hpp"
#include "platform/core/result.hpp"

namespace plat::cable::wire {

inline constexpr uint32_t kMaxFrame = 4096;              // every frame but execute
inline constexpr uint32_t kMaxData = 1u << 20;           // data phase of one execute
inline constexpr uint8_t kAnyEnd = 0xFF;
inline constexpr uint8_t kNoEndByte = 0xFE;               // a control connection that claims no end

enum class Role : uint8_t { Control = 1, Events = 2, Channel = 3 };

enum class Msg : uint8_t {
    Hello = 1,
    Enumerate = 2,
    Unmount = 3,
    Mount = 4,
    Open = 5,
    Plug = 10,
    Unplug = 11,
    PowerLoss = 12,
    Silence = 13,
    ScriptPoll = 14,
    AddFault = 15,
    ClearFaults = 16,
    ExclusiveBusy = 17,
    UnmountBehaviour = 18,
    QueueDepth = 19,
    Release = 20,        // gives the connection's end back, answered once it is free
    PowerCycle = 21,     // power goes and comes back: the chip boots from what its flash holds
    Event = 30,
    Execute = 40,
    ExecuteShared = 41,  // an execute whose data phase is in the attached region
    AttachShared = 42,   // carries the region's descriptor; its length field is the size
    AttachReplies = 43,  // carries a socket on which every later reply comes back
};

// Building and reading frame bodies.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& u64(uint64_t v);
    Writer& i32(int32_t v) { return u32(uint32_t(v)); }
    Writer& str(const std::string& s);
    Writer& bytes(std::span<const uint8_t> b);
    Writer& device(const CableDevice& d);
    const std::vector<uint8_t>& body() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool i32(int32_t& v);
    bool str(std::string& s);
    bool bytes(std::span<uint8_t> out);
    bool device(CableDevice& d);

private:
    std::span<const uint8_t> b_;
    size_t at_ = 0;
};

// Blocking socket helpers. `deadline` bounds the whole transfer; nullopt waits as long as
// the socket's own receive time-out allows (none unless SO_RCVTIMEO is set).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
bool sendAll(int fd, std::span<const std::span<const uint8_t>> parts);
bool recvAll(int fd, std::span<uint8_t> out, Deadline deadline = std::nullopt);
bool sendFrame(int fd, const Writer& w);
// Reads one frame of at most `limit` bytes.
bool recvFrame(int fd, std::vector<uint8_t>& body, uint32_t limit = kMaxFrame, Deadline deadline = std::nullopt);

void encodeFault(Writer& w, const Fault& f);
bool decodeFault(Reader& r, Fault& f);

// Execute request head: type, cdb, direction, timeout ms, data length (then out data).
inline constexpr size_t kExecRequestHead = 1 + 16 + 1 + 4 + 4;
// Execute reply head: io, sysError, status, sense, residual, data length (then in data).
inline constexpr size_t kExecReplyHead = 1 + 4 + 1 + 18 + 4 + 4;

// One request head with a descriptor riding along, and the reading side that picks it up
// (`passed` is -1 when none came; the caller owns one that did).
bool sendWithDescriptor(int fd, std::span<const uint8_t> bytes, int passFd);
bool recvAllWithDescriptor(int fd, std::span<uint8_t> out, int& passed);

// The size of a channel's shared region: room for the largest data phase.
inline constexpr size_t kSharedSize = kMaxData;

// A shared data region mapped into this process. The creating side makes a memory file that
// can no longer shrink, so the peer mapping it never faults on a page cut away under it;
// the adopting side refuses a file without that seal or shorter than asked.
class SharedRegion {
public:
    static Result<SharedRegion> create(size_t size);
    // Takes `fd` (closed in every case; the mapping outlives it).
    static Result<SharedRegion> adopt(int fd, size_t size);
    SharedRegion(SharedRegion&& o) noexcept;
    SharedRegion& operator=(SharedRegion&& o) noexcept;
    ~SharedRegion();

    std::span<uint8_t> bytes() const { return {data_, size_}; }
    int fd() const { return fd_; }  // the creator's descriptor, -1 once adopted

private:
    SharedRegion(uint8_t* data, size_t size, int fd) : data_(data), size_(size), fd_(fd) {}
    void release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;
};

// Larger socket buffers for packet traffic.
void tuneSocket(int fd);

// Connects to a Unix socket; an error value names the path.
Result<int> connectUnix(const std::string& path);

}  // namespace plat::cable::wire
