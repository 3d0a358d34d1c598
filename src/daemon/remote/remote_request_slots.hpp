#pragma once
// The hand-over of the peer's answers to the threads that asked: one result slot per
// request. A request of a kind (listing, create, delete folder, delete file, rename) owns
// the kind from sending to answer, so the peer's answer, which carries no request number,
// can only belong to it. The receive thread never waits here: an answer finds its request
// waiting or is dropped with a log line (late after a time-out, duplicated, unsolicited).
//
// Requests of a kind take their turns in the order they asked, so a request is never passed
// over by later ones. The time a request spends waiting for its turn is not the peer's: the
// caller gives open() and wait() deadlines of their own, the latter counted from the send.
//
// Every wait ends: with the answer, when the link is lost (every waiter at once), when the
// caller's stop condition holds (woken by wakeAll), or at its deadline on the injected clock.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/remote_item.hpp"
#include "platform/core/clock.hpp"

namespace zem {

enum class RemoteRequestKind : uint8_t { listing, createFolder, deleteFolder, deleteFile, rename };
inline constexpr size_t kRemoteRequestKinds = 5;

struct RemoteAnswer {
    enum class End { answered, linkLost, timedOut, stopped };
    End end = End::timedOut;
    // A ResponseResult: its result (0 success) and error code.
    uint8_t result = 0;
    uint32_t errorCode = 0;
    // A listing's records (with the raw attribute word of each, in the same order).
    bool listed = false;
    std::vector<ZEMRemoteFileWrapper> items;
    std::vector<uint32_t> rawAttributes;
    uint64_t freeSpace = 0;
    // Entries of the folder the records do not hold (the peer marked the listing as cut).
    uint64_t leftOut = 0;
    std::string leftOutText;
};

class RemoteRequestSlots {
public:
    explicit RemoteRequestSlots(plat::Clock& clock) : clock_(clock) {}

    // A request in flight; closes its kind when destroyed.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : slots_(other.slots_), kind_(other.kind_) { other.slots_ = nullptr; }
        Ticket(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class RemoteRequestSlots;
        Ticket(RemoteRequestSlots* slots, RemoteRequestKind kind) : slots_(slots), kind_(kind) {}
        RemoteRequestSlots* slots_;
        RemoteRequestKind kind_;
    };

    // Takes the kind, waiting (in the order of asking) while other requests of it are in
    // flight or ahead. nullopt when the link is down (now or while waiting) or the deadline
    // passed.
    std::optional<Ticket> open(RemoteRequestKind kind, plat::Clock::time_point deadline);
    // Waits for the ticket's answer. `stop` is asked whenever the waiters are woken.
    RemoteAnswer wait(const Ticket& ticket, plat::Clock::time_point deadline, const std::function<bool()>& stop = {});

    // ---- The receive thread. False: nobody waited, the answer was dropped. ----
    bool deliverResult(RemoteRequestKind kind, uint8_t result, uint32_t errorCode);
    bool deliverListing(std::vector<ZEMRemoteFileWrapper> items, std::vector<uint32_t> rawAttributes,
                        uint64_t freeSpace);
    // The peer's mark that the records coming next leave `leftOut` entries out; the listing
    // still waits for them.
    bool markListingCut(uint64_t leftOut, std::string text = {});

    // The link went down: every waiter ends with End::linkLost, new requests are refused
    // until setLinkUp(true).
    void setLinkUp(bool up);
    bool linkUp() const;
    // Wakes every waiter so it asks its stop condition again.
    void wakeAll();
    // Whether a request of the kind waits for its answer.
    bool isWaiting(RemoteRequestKind kind) const;

private:
    struct Slot {
        bool busy = false;
        bool done = false;
        RemoteAnswer answer;
        // The turns of the requests waiting to open the kind, oldest first.
        std::deque<uint64_t> queue;
        uint64_t nextTurn = 0;
    };
    void close(RemoteRequestKind kind);
    Slot& slot(RemoteRequestKind kind) { return slots_[static_cast<size_t>(kind)]; }

    plat::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::array<Slot, kRemoteRequestKinds> slots_{};
    bool linkUp_ = false;
    uint64_t losses_ = 0;
};

}  // namespace zem
