#pragma once
// Finding the cable's chip among the system's SCSI devices, following its arrival and
// removal, unmounting its volume and opening it for exclusive use.
//
// Backends, one file each: Linux (sysfs, netlink uevents, mountinfo, udisks2/umount2,
// SG_IO; see linux_discovery.hpp) and the emulated cable (platform/cable).
//
// Contract, entry by entry (the link transport is the only caller in the link library;
// the device update library calls the same entries for its own transporter):
//
// | entry          | called by / lock held                           | returns on failure            |
// |----------------|-------------------------------------------------|-------------------------------|
// | enumerate      | any thread; caller holds its lifecycle mutex    | Error{errno, line}; an empty  |
// |                | or none. Must not call back into the caller.    | list is success, not an error |
// | watch          | the transporter while it is constructed, under  | Error; no callback will run   |
// |                | its lifecycle mutex. Snapshot + subscription    |                               |
// |                | are atomic: a device is either in `present` or  |                               |
// |                | reported later by an Arrived event, never both  |                               |
// |                | and never neither.                              |                               |
// | callback       | the backend's own thread, never inside watch()  | -                             |
// |                | or cancel(); events of one watch are delivered  |                               |
// |                | one at a time, in order. It may take the        |                               |
// |                | caller's locks (the backend holds none of its   |                               |
// |                | own that cancel() needs while calling).         |                               |
// | cancel / ~sub  | any thread. After it returns no callback runs   | cannot fail                   |
// |                | and any running callback has finished; called   |                               |
// |                | from inside the callback it does not wait.      |                               |
// | unmount        | the transporter's Initialize (lifecycle mutex   | Error{EBUSY} refused by a     |
// |                | held); waits at most `timeout`. A volume that   | holder, Error{ETIMEDOUT} no   |
// |                | is not mounted counts as success.               | answer, Error{ENODEV} gone    |
// | mount          | Initialize failure paths and UnInitialize       | Error; the caller only logs   |
// |                | (lifecycle mutex held); asks for a remount and  |                               |
// |                | does not wait for it.                           |                               |
// | openExclusive  | Initialize (lifecycle mutex held)               | Error{EBUSY} held by another  |
// |                |                                                 | opener, Error{ENODEV} gone,   |
// |                |                                                 | Error{EACCES} no permission   |
//
// Errors carry an errno value in Error::code and one plain line in Error::message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/scsi/scsi_channel.hpp"

namespace plat {

// USB ids the cable's chip must carry (compared as numbers).
struct CableMatch {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct CableDevice {
    // Stable while the device stays attached and new at each plug: on Linux the sysfs path
    // of the SCSI generic device; for the emulated cable "cable:<end>:<plug number>".
    // Removal is matched by this, never by name.
    std::string identity;
    std::string productName;   // SCSI model, blanks trimmed ("Product Name")
    std::string blockDevice;   // block node name without "/dev/", e.g. "sr0" ("BSD Name"); may be empty
    std::string genericDevice; // command node name, e.g. "sg2"; may be empty for emulated devices
    uint16_t vendorId = 0;     // as found on the USB ancestor
    uint16_t productId = 0;
};

enum class CableEventKind : uint8_t { Arrived, Removed };

struct CableEvent {
    CableEventKind kind = CableEventKind::Arrived;
    CableDevice device;  // for Removed at least `identity` is set
};

class CableSubscription {
public:
    virtual ~CableSubscription() = default;  // implementations cancel() here
    virtual void cancel() = 0;
};

struct CableWatch {
    std::unique_ptr<CableSubscription> subscription;
    std::vector<CableDevice> present;  // matching devices attached when the watch began
};

class DeviceDiscovery {
public:
    using Callback = std::function<void(const CableEvent&)>;

    virtual ~DeviceDiscovery() = default;

    // Matching devices attached now.
    virtual Result<std::vector<CableDevice>> enumerate(const CableMatch& match) = 0;

    // The devices attached now plus every later arrival and removal of a matching device.
    virtual Result<CableWatch> watch(const CableMatch& match, Callback callback) = 0;

    virtual Result<void> unmount(const CableDevice& device, Clock::duration timeout) = 0;
    virtual Result<void> mount(const CableDevice& device) = 0;

    virtual Result<std::unique_ptr<ScsiChannel>> openExclusive(const CableDevice& device) = 0;
};

}  // namespace plat
