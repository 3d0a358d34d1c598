/*
 * Talks to the udisks2 daemon over the system D-Bus to unmount a block device or to ask for a
 * mount. Unmounting first resolves the device node to a udisks2 object path and then calls Unmount
 * on that object, with one deadline shared by both calls. Mounting derives the object path from
 * the kernel name alone, queues the request and returns once it is written out. Each request opens
 * its own bus connection and closes it on return, so nothing is kept between calls. A failed bus
 * call is classified by its D-Bus error name or, without one, by its errno.
 */
#include "platform/scsi/linux/linux_udisks.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace plat::linuxscsi {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr size_t kMaxObjectPath = 512;
constexpr std::chrono::seconds kSendBound{2};

// Closing does not flush: whatever is still queued for writing is lost, so a sender that does not
// wait for a reply has to drain the queue before the pointer goes out of scope.
struct BusCloser {
    void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd_bus_error with its clean-up.
struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
};

// Expects a negative `r`, since the last resort for the text is strerror(-r); the daemon's own
// message comes first, then the bare error name. The text is copied, because BusError frees its
// strings on leaving the caller's scope.
UdisksResult outcomeOf(int r, const BusError& err, const char* step) {
    UdisksResult res;
    res.outcome = classifyUdisksError(r, err.e.name);
    res.message = std::string("udisks2 ") + step + ": " +
                  (err.e.message ? err.e.message : (err.e.name ? err.e.name : std::strerror(-r)));
    return res;
}

}  // namespace

UdisksOutcome classifyUdisksError(int result, const char* errorName) {
    // A null name becomes an empty view, which matches none of the names below and so leaves the
    // decision to the errno switch.
    std::string_view name = errorName ? errorName : "";
    if (name == "org.freedesktop.UDisks2.Error.NotMounted") return UdisksOutcome::NotMounted;
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy") return UdisksOutcome::Busy;
    // A prefix match, because udisks2 also has the longer names NotAuthorizedCanObtain and
    // NotAuthorizedDismissed.
    if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized")) return UdisksOutcome::NotAuthorized;
    if (name == "org.freedesktop.DBus.Error.AccessDenied") return UdisksOutcome::NotAuthorized;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod" || name == "org.freedesktop.DBus.Error.Disconnected")
        return UdisksOutcome::Unavailable;
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
        name == "org.freedesktop.DBus.Error.TimedOut")
        return UdisksOutcome::Timeout;
    // A name that is not listed wins over the errno: -EBUSY with an unknown name reads as Failed,
    // while -EBUSY without a name reads as Busy.
    if (!name.empty()) return UdisksOutcome::Failed;
    switch (-result) {
    case ETIMEDOUT:
        return UdisksOutcome::Timeout;
    case ENOENT:
    case ECONNREFUSED:
    case ENOTCONN:
    case ECONNRESET:
    case EHOSTDOWN:
    case ENXIO:
    case ENOMEDIUM:
        return UdisksOutcome::Unavailable;
    case EACCES:
    case EPERM:
        return UdisksOutcome::NotAuthorized;
    case EBUSY:
        return UdisksOutcome::Busy;
    default:
        return UdisksOutcome::Failed;
    }
}

std::string udisksBlockObjectPath(const std::string& blockName) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    // Unsigned, so that a byte above 0x7F gives a shift result of 8 to 15 and not a negative index
    // into kHex.
    for (unsigned char c : blockName) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain) {
            path.push_back(static_cast<char>(c));
        } else {
            // The underscore is escaped too, which keeps different names on different paths:
            // "dm-0" becomes "dm_2d0" and "a_b" becomes "a_5fb".
            path.push_back('_');
            path.push_back(kHex[c >> 4]);
            path.push_back(kHex[c & 0x0F]);
        }
    }
    return path;
}

namespace {

// The object path of the block device, or the outcome that ends the attempt.
std::string resolveBlockObject(sd_bus* bus, const std::string& devNode, const std::string& blockName,
                               uint64_t usec, UdisksResult& failure) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, kManagerPath, kManagerInterface, "ResolveDevice");
    // Ownership is taken before `r` is looked at, so every return below releases the message.
    MessagePtr call(raw);
    // Two dictionaries: the device specification with one entry, "path" holding a string variant,
    // and then an empty set of options.
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}a{sv}", 1, "path", "s", devNode.c_str(), 0);
    if (r < 0) {
        failure = {UdisksOutcome::Failed, std::string("udisks2 ResolveDevice: ") + std::strerror(-r)};
        return {};
    }
    BusError err;
    sd_bus_message* replyRaw = nullptr;
    r = sd_bus_call(bus, call.get(), usec, &err.e, &replyRaw);
    MessagePtr reply(replyRaw);
    if (r < 0) {
        // udisks2 before 2.7.3 has no ResolveDevice; its objects are named after the kernel's.
        if (err.e.name && std::string_view(err.e.name) == "org.freedesktop.DBus.Error.UnknownMethod")
            return udisksBlockObjectPath(blockName);
        // An empty return value is the caller's signal to stop and hand on `failure`.
        failure = outcomeOf(r, err, "ResolveDevice");
        return {};
    }
    const char* path = nullptr;
    // The reply is an array of object paths, of which the first is used. Reading from an empty
    // array returns 0, not an error, hence the `<= 0`.
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") < 0 || sd_bus_message_read(reply.get(), "o", &path) <= 0 ||
        !path || std::strlen(path) > kMaxObjectPath) {
        failure = {UdisksOutcome::Unavailable, "udisks2 does not know " + devNode};
        return {};
    }
    // `path` points into the reply message; the returned string is a copy made before `reply` is
    // released.
    return path;
}

}  // namespace

UdisksResult udisksUnmount(const std::string& devNode, const std::string& blockName, std::chrono::microseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    auto remaining = [&]() -> uint64_t {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        // Never 0, because sd-bus takes a zero time-out as its own default, which could run far
        // past the deadline. With a 5 s timeout and 2 s spent resolving, Unmount gets about 3 s;
        // with nothing left it gets 1 microsecond.
        return left > 0 ? static_cast<uint64_t>(left) : 1;
    };

    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    BusPtr bus(rawBus);
    if (r < 0) return {UdisksOutcome::Unavailable, std::string("no system bus: ") + std::strerror(-r)};

    UdisksResult failure;
    std::string object = resolveBlockObject(bus.get(), devNode, blockName, remaining(), failure);
    if (object.empty()) return failure;

    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &raw, kService, object.c_str(), kFilesystemInterface, "Unmount");
    MessagePtr call(raw);
    // No options are passed, so the unmount is not forced and a volume in use is refused.
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 0);
    if (r < 0) return {UdisksOutcome::Failed, std::string("udisks2 Unmount: ") + std::strerror(-r)};
    BusError err;
    r = sd_bus_call(bus.get(), call.get(), remaining(), &err.e, nullptr);
    if (r < 0) return outcomeOf(r, err, "Unmount");
    return {UdisksOutcome::Done, "udisks2 unmounted " + devNode};
}

UdisksResult udisksMountNoWait(const std::string& blockName) {
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    BusPtr bus(rawBus);
    if (r < 0) return {UdisksOutcome::Unavailable, std::string("no system bus: ") + std::strerror(-r)};
    // The path is computed and not resolved, since ResolveDevice would mean waiting for an answer.
    const std::string object = udisksBlockObjectPath(blockName);
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &raw, kService, object.c_str(), kFilesystemInterface, "Mount");
    MessagePtr call(raw);
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 0);
    // With a null cookie sd-bus marks the message as expecting no reply.
    if (r >= 0) r = sd_bus_send(bus.get(), call.get(), nullptr);
    if (r < 0) return {classifyUdisksError(r, nullptr), std::string("udisks2 Mount: ") + std::strerror(-r)};
    // The request only has to leave: drive the connection until it is written, never
    // longer than a moment, and do not wait for the answer.
    const auto deadline = std::chrono::steady_clock::now() + kSendBound;
    for (;;) {
        uint64_t queued = 0;
        if (sd_bus_get_n_queued_write(bus.get(), &queued) < 0 || queued == 0) break;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {UdisksOutcome::Timeout, "udisks2 Mount: request not sent in time"};
        // Processing also carries the connection set-up, which has to finish before the queued
        // request can go out. A positive result means progress was made, so the loop goes round
        // again without waiting.
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return {classifyUdisksError(r, nullptr), std::string("udisks2 Mount: ") + std::strerror(-r)};
        // The result of the wait can be ignored: the next pass checks both the queue and the
        // deadline again.
        if (r == 0) sd_bus_wait(bus.get(), static_cast<uint64_t>(left.count()));
    }
    // Done means here that the request has left, not that the volume is mounted.
    return {UdisksOutcome::Done, "udisks2 asked to mount " + blockName};
}

}  // namespace plat::linuxscsi
