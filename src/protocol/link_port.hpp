#pragma once
// What the command layer needs from the link transport, one endpoint's worth. The real
// backend sits on a transporter instance (qor_link_port.hpp); tests use a fake.
//
// Results follow the transport's exported functions:
//   >= 0  a queue length (after queuing, for sendPacket)
//   -1    receive queue empty
//   -2    bad argument or no transporter
//   -3    send queue full (nothing queued)
//   -4    queue missing: the transporter is not open

#include <cstdint>

namespace zem {

inline constexpr int kLinkReceiveEmpty = -1;
inline constexpr int kLinkBadArgument = -2;
inline constexpr int kLinkSendQueueFull = -3;
inline constexpr int kLinkNotOpen = -4;

class LinkPort {
public:
    virtual ~LinkPort() = default;

    // Queues one 65,516-byte payload (copied). Called by any sending thread, always under
    // the endpoint's send lock.
    virtual int sendPacket(const uint8_t* payload) = 0;
    // Current length of the send queue. Same caller and lock as sendPacket.
    virtual int sendQueueLength() = 0;
    // Takes one received payload into `buffer` (room for 65,516 bytes); the receive thread
    // only. Returns the entries left, or a negative result.
    virtual int readPacket(uint8_t* buffer) = 0;
};

}  // namespace zem
