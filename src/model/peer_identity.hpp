#pragma once
// What is known about the peer computer: its OS byte and its login name.
//
// The OS byte is one byte with the same value space on the wire and in memory:
//   0           no peer yet (nobody logged in; counts as Windows)
//   0x01-0x0F   Windows
//   0x10-0x1F   Mac (this system announces itself in this range)
//   0x20-0x2F   Linux (the Android-side peer)
//
// Byte order of received command numbers: big-endian from a Mac peer, little-endian from
// any other. A decoder must read the OS byte once and use that snapshot for a whole
// record or command (the receive thread and the unplug path may change it meanwhile).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zem {

enum class ByteOrder { little, big };

constexpr bool osIsWindows(uint8_t os) { return os < 0x10; }
constexpr bool osIsMacintosh(uint8_t os) { return (os & 0xF0) == 0x10; }
constexpr bool osIsLinux(uint8_t os) { return (os & 0xF0) == 0x20; }
constexpr bool osIsBigEndian(uint8_t os) { return osIsMacintosh(os); }
constexpr ByteOrder byteOrderForOS(uint8_t os) { return osIsBigEndian(os) ? ByteOrder::big : ByteOrder::little; }

// The OS byte this side announces: the configured value when it lies in the Mac family
// (0x10-0x1F), else 0x10, so that peers keep talking to us as to a Mac.
inline constexpr uint8_t kDefaultLocalOSVersion = 0x10;
uint8_t localOSVersionFromSetting(std::optional<int64_t> configured);

// One per daemon core (two cores in one process hold two). Safe to use from any thread.
class ZEMGlobalVariableManager {
public:
    ZEMGlobalVariableManager() = default;
    ZEMGlobalVariableManager(const ZEMGlobalVariableManager&) = delete;
    ZEMGlobalVariableManager& operator=(const ZEMGlobalVariableManager&) = delete;

    uint8_t remoteOSVersion() const { return os_.load(std::memory_order_acquire); }
    // Stores the byte unconditionally and logs "setRemoteOSVersion = %d".
    void setRemoteOSVersion(uint8_t os);
    // The login rule: the byte is taken only while it is 0 (the first login exchange wins;
    // later values are ignored until the byte is cleared). Atomic against a concurrent clear.
    // Returns true when `os` was stored.
    bool adoptRemoteOSVersion(uint8_t os);
    // Logout, peer application offline, cable unplugged.
    void clearRemoteOSVersion() { setRemoteOSVersion(0); }

    // nullopt until a peer has logged in; then the last name given (never cleared).
    std::optional<std::string> remoteLoginName() const;
    void setRemoteLoginName(std::string name);

    bool remoteIsWindows() const { return osIsWindows(remoteOSVersion()); }
    bool remoteIsMacintosh() const { return osIsMacintosh(remoteOSVersion()); }
    bool remoteIsLinux() const { return osIsLinux(remoteOSVersion()); }
    bool remoteIsBigEndian() const { return osIsBigEndian(remoteOSVersion()); }
    ByteOrder remoteByteOrder() const { return byteOrderForOS(remoteOSVersion()); }

private:
    std::atomic<uint8_t> os_{0};
    mutable std::mutex nameMutex_;
    std::optional<std::string> loginName_;
};

}  // namespace zem
