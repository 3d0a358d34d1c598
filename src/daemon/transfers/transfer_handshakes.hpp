#pragma once
// The confirmation and end handshakes of this computer's transfer sessions, one slot per
// multi-file session number: the receive thread delivers the peer's answer into the slot of
// the session it names and returns at once; the session's own thread waits on its slot with
// a deadline on the core's clock. An answer for a session nobody waits for is dropped, so a
// stale or repeated answer can never be taken for the next session's.
//
// A lost link ends every wait at once (the slot then reads linkLost); so does a stop.
// Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"

namespace zem {

// The peer's verdict on an upload's confirmation request (0xA8).
struct UploadConfirmReply {
    bool destinationReadOnly = false;
    bool fits = true;
    std::vector<uint32_t> existingFileIDs;
};

// The peer's error for a session or one of its files (0xA9, 0xA5, a refusing 0xA1).
struct PeerFailure {
    uint32_t code = 0;
    std::string text;
    uint32_t fileID = 0;  // 0: the whole session
};

struct SessionSlot {
    std::optional<UploadConfirmReply> confirmation;
    bool finished = false;              // the peer's DownloadMultiFileFinished (0xA7)
    bool accepted = false;              // the peer's result 0 for the request (downloads)
    std::vector<PeerFailure> failures;  // in arrival order
    bool linkLost = false;
    bool stopped = false;
    bool ended = false;                 // the local side ended the session (writer errors, aborts)
    uint64_t activity = 0;              // bumped by every chunk of the session
};

class TransferHandshakes {
public:
    explicit TransferHandshakes(plat::Clock& clock) : clock_(clock) {}

    void open(uint32_t session);
    void close(uint32_t session);
    bool isOpen(uint32_t session) const;

    // Deliveries; false when no slot waits for that session (the answer is dropped).
    bool deliverConfirmation(uint32_t session, UploadConfirmReply reply);
    bool deliverFinished(uint32_t session);
    bool deliverAccepted(uint32_t session);
    bool deliverFailure(uint32_t session, PeerFailure failure);
    bool markEnded(uint32_t session);
    void bumpActivity(uint32_t session);
    // Every open slot reads linkLost and every waiter wakes.
    void linkLost();
    // The slot (or every slot) reads stopped and its waiter wakes.
    void stop(uint32_t session);
    void stopAll();

    // Waits until `done` holds for the slot, the link is lost, the slot is stopped, or the
    // deadline passes. Returns a copy of the slot as it was at the end (a default slot with
    // linkLost set when the session is not open).
    SessionSlot waitUntil(uint32_t session, plat::Clock::time_point deadline,
                          const std::function<bool(const SessionSlot&)>& done);
    std::optional<SessionSlot> snapshot(uint32_t session) const;

private:
    plat::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, SessionSlot> slots_;
};

}  // namespace zem
