// The packet engine: one poll turn after another on the transporter's poll thread, moving
// wire packets between the two queues and the chip.

#include <algorithm>
#include <cstring>

#include "link/link_notifications.hpp"
#include "link/transporter.hpp"
#include "platform/core/log.hpp"

namespace qor {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSleep = 10ms;
// After a packet moved either way the poll task naps only briefly, so that an answer to a
// request is seen within a fraction of a millisecond instead of a whole idle sleep on each
// side; once nothing has moved for kBusyWindow the nap doubles back up to kIdleSleep, so an
// idle cable is polled as rarely as before. Only the timing changes: the same commands go
// out in the same order.
constexpr auto kBusyNap = 200us;
constexpr auto kBusyWindow = 100ms;
constexpr auto kPausedSleep = 100ms;
constexpr auto kDummySleep = 500us;
constexpr auto kRejectRetrySleep = 5ms;
constexpr auto kResendRetrySleep = 50ms;
constexpr int kResendTries = 5;
constexpr int kRejectTries = 3;
// Repeating a put the chip refused with 0x87-0x89 stops after this much time; the entries
// stay at the head of the send queue for the next turn.
constexpr auto kRefusedPutBudget = 2000ms;

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i]) return false;
    }
    return true;
}

uint32_t hostU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr size_t kSpareBuffers = 8;

// Keeps `buffer` for reuse when it can hold a wire packet and the pool has room.
void keepSpare(std::vector<std::vector<uint8_t>>& pool, std::vector<uint8_t>&& buffer) {
    if (buffer.capacity() >= kWirePacketSize && pool.size() < kSpareBuffers) pool.push_back(std::move(buffer));
}

std::vector<uint8_t> takeSpare(std::vector<std::vector<uint8_t>>& pool) {
    if (pool.empty()) return {};
    std::vector<uint8_t> b = std::move(pool.back());
    pool.pop_back();
    return b;
}

bool isXmlPackage(const std::vector<uint8_t>& wire) {
    if (wire.size() <= kPacketHeaderSize) return false;
    const uint8_t id = wire[kPacketHeaderSize];
    return hostU32(wire.data() + 8) == 0 && hostU32(wire.data() + 12) == 1 && (id == 0x0F || id == 0x11 || id == 0x39);
}

}  // namespace

void QorTransporter::RunLoopFunction() {
    nextNap_ = kIdleSleep;
    while (stillRunning()) {
        {
            std::lock_guard lock(pollMutex_);
            turnRunning_ = pollEnabled_;
        }
        if (turnRunning_) {
            ProcessIdleState();
            {
                std::lock_guard lock(pollMutex_);
                turnRunning_ = false;
            }
            pollCv_.notify_all();
        } else {
            clock_.sleepFor(kPausedSleep);
        }
    }
    runLoopStopped_ = true;
    plat::log("RunLoopFunction end");
}

bool QorTransporter::pausePolling(plat::Clock::duration bound) {
    std::unique_lock lock(pollMutex_);
    pollEnabled_ = false;
    wakeRequested_ = true;  // a turn napping ends now
    pollCv_.notify_all();
    return clock_.waitFor(lock, pollCv_, bound, [this] { return !turnRunning_; });
}

void QorTransporter::setPollEnabled(bool on) {
    std::lock_guard lock(pollMutex_);
    pollEnabled_ = on;
}

void QorTransporter::noteTraffic() {
    lastTraffic_ = clock_.now();
    nextNap_ = kBusyNap;
}

void QorTransporter::wakePollThread() {
    {
        std::lock_guard lock(pollMutex_);
        wakeRequested_ = true;
    }
    pollCv_.notify_all();
}

void QorTransporter::idleWait() {
    if (!startPollThread_) {
        // Turns driven by hand: nobody else runs them, so nothing could end the nap early.
        clock_.sleepFor(kIdleSleep);
        return;
    }
    plat::Clock::duration nap = kBusyNap;
    if (clock_.now() - lastTraffic_ >= kBusyWindow) {
        nap = nextNap_ = std::clamp<plat::Clock::duration>(nextNap_ * 2, kBusyNap, kIdleSleep);
    }
    std::unique_lock lock(pollMutex_);
    if (!wakeRequested_) {
        clock_.waitFor(lock, pollCv_, nap, [this] { return wakeRequested_ || !stillRunning(); });
    }
    wakeRequested_ = false;
}

void QorTransporter::offlineHandling() {
    if (remoteAppOnline_) ClearTxQueue();
    clock_.sleepFor(kIdleSleep);
    ClearRxQueue();
    ClearTxQueue();
    if (remoteAppOnline_) {
        plat::log("notify remote app offline");
        post(Qor_NotifyRemoteAppOffline);
        remoteAppOnline_ = false;
    }
}

void QorTransporter::ProcessIdleState() {
    uint16_t booking = 0;
    if (continueTx_ <= 10) {
        std::lock_guard lock(sendMutex_);
        booking = uint16_t(std::min<size_t>(sendQueue_.size(), maxBooking_));
    } else {
        continueTx_ = 0;
    }

    std::array<uint8_t, 16> reply{};
    if (!GetRemoteHostStatus(booking, reply)) {
        // A failing chip would otherwise be polled without a pause.
        clock_.sleepFor(kIdleSleep);
        return;
    }
    const uint8_t s = reply[0];
    switch (s) {
        case 0:
        case 8:
        case 16:
            offlineHandling();
            if (remoteDevOnline_) {
                plat::logf("QorRemote device offline %d", s);
                post(Qor_NotifyRemoteDevUnplug);
                remoteDevOnline_ = false;
            }
            return;
        case 1:
            offlineHandling();
            break;
        case 4:
            plat::log("QorRemote_Packet_Size");
            processDummyState();  // a chip that keeps answering this is not polled flat out
            break;
        case 5: {
            const uint16_t n = uint16_t(reply[1] << 8 | reply[2]);
            if (n == 0) break;
            noteTraffic();
            if (receiveQueueLength() < kQueueLimit) {
                regRx_ = n;
                processReceiveState();
            } else {
                for (int i = 0; i < kRejectTries; ++i) {
                    if (RejectRemoteTX()) break;
                    clock_.sleepFor(kRejectRetrySleep);
                }
            }
            break;
        }
        case 6:
            if (booking > 0) {
                noteTraffic();
                regTx_ = 1;
                continueTx_++;
                processTransferState();
            } else {
                idleWait();
            }
            break;
        case 7:
            if (booking > 0) {
                noteTraffic();
                regTx_ = booking;
                continueTx_++;
                processTransferState();
            } else {
                continueTx_ = 0;
                idleWait();
            }
            break;
        case 9:
            plat::log("Remote requests resend last package");
            if (!lastSent_.empty()) {
                std::lock_guard lock(sendMutex_);
                if (sendQueueExists_) sendQueue_.push_front(lastSent_);
            }
            break;
        case 10:
            plat::log("Remote requests remove last package");
            lastSent_.clear();
            break;
        default:
            plat::logf("default state: %d", s);
            processDummyState();
            break;
    }

    if (s != 1 && !remoteAppOnline_) {
        plat::log("notify remote app online");
        uint16_t bus = 0;
        GetPhysicalBusType(bus);
        post(Qor_NotifyRemoteAppActive);
        const uint8_t remote = uint8_t(bus);
        if (remote == kSpeedFull) post(Qor_NotifyRemoteFullSpeed);
        if (remote == kSpeedHigh) {
            maxBooking_ = kDefaultMaxBooking;
            post(Qor_NotifyRemoteHighSpeed);
        }
        remoteAppOnline_ = true;
    }
    if (!remoteDevOnline_) {
        plat::logf("QorRemote device online %d", s);
        post(Qor_NotifyRemoteDevPlug);
        remoteDevOnline_ = true;
    }
}

uint16_t QorTransporter::processReceiveState() {
    const uint16_t r = GetData(regRx_);
    continueTx_ = 0;  // the far side had its turn: the next polls may book again
    return r;
}

void QorTransporter::processDummyState() { clock_.sleepFor(kDummySleep); }

void QorTransporter::processTransferState() {
    const uint16_t r = PutData(regTx_);
    if (r == QorEng_Err_Tx_Tx_Conflict) plat::log("QorEng_Err_Tx_Tx_Conflict");
    // A refused turn (full window, a gone device) would otherwise repeat without a pause.
    if (r != kResultOk && r != QorEng_Err_Request_Resend_Last_Packet && r != QorEng_Err_Request_Remove_Last_Packet)
        clock_.sleepFor(kIdleSleep);
}

uint16_t QorTransporter::PutData(uint16_t& count) {
    std::deque<std::vector<uint8_t>> list;
    {
        std::lock_guard lock(sendMutex_);
        if (sendQueue_.empty()) {
            plat::log("send buffer under run");
            return kResultNotRun;
        }
        const size_t take = std::min<size_t>(count, sendQueue_.size());
        for (size_t i = 0; i < take; ++i) {
            list.push_back(std::move(sendQueue_.front()));
            sendQueue_.pop_front();
        }
        count = uint16_t(take);
    }
    uint16_t result = count == 0 ? kResultNotRun : kResultOk;
    std::optional<plat::Clock::time_point> refusedSince;
    int refusals = 0;
    while (count > 0 && !list.empty()) {
        // Repeats of a refused put are logged once for the whole burst, not once a try.
        const uint16_t r = putPacket(list.front(), refusedSince.has_value());
        if (refusedSince && r != QorEng_Err_Tx_No_image && r != QorEng_Err_Tx_Rx_Image_Conflict &&
            r != QorEng_Err_Tx_Tx_Image_Conflict) {
            plat::logf("Send Error: the chip refused the put %d times", refusals);
        }
        if (r == kResultOk) {
            {
                std::lock_guard lock(sendMutex_);
                keepSpare(spareSend_, std::move(lastSent_));
            }
            lastSent_ = std::move(list.front());
            list.pop_front();
            count--;
            refusedSince.reset();
            refusals = 0;
            result = kResultOk;
            post(Qor_NotifyDataOut);
            continue;
        }
        if (r == QorEng_Err_Tx_No_image || r == QorEng_Err_Tx_Rx_Image_Conflict || r == QorEng_Err_Tx_Tx_Image_Conflict) {
            if (!refusedSince) {
                plat::log(r == QorEng_Err_Tx_No_image            ? "Send Error: QorEng_Err_Tx_No_image"
                          : r == QorEng_Err_Tx_Rx_Image_Conflict ? "Send Error: QorEng_Err_Tx_Rx_Image_Conflict"
                                                                 : "Send Error: QorEng_Err_Tx_Tx_Image_Conflict");
            }
            ++refusals;
            if (!refusedSince) refusedSince = clock_.now();
            if (!stillRunning() || clock_.now() - *refusedSince >= kRefusedPutBudget) {
                plat::logf("Send Error: the chip refused the put %d times", refusals);
                result = r;
                break;
            }
            clock_.sleepFor(kRejectRetrySleep);  // a busy chip gets a moment before the same entry again
            continue;
        }
        if (r == QorEng_Err_Request_Resend_Last_Packet) {
            plat::log("Send Error: QorEng_Err_Request_Resend_Last_Packet");
            if (!lastSent_.empty()) list.push_front(lastSent_);
            clock_.sleepFor(kRejectRetrySleep);
            result = r;
            break;
        }
        if (r == QorEng_Err_Request_Remove_Last_Packet) {
            plat::log("Send Error: QorEng_Err_Request_Remove_Last_Packet");
            list.pop_front();
            count--;
            lastSent_.clear();
            result = r;
            continue;
        }
        plat::log("Send Error: others");
        result = r;
        break;
    }
    if (!list.empty()) {
        std::lock_guard lock(sendMutex_);
        if (sendQueueExists_) {
            for (auto it = list.rbegin(); it != list.rend(); ++it) sendQueue_.push_front(std::move(*it));
        }
    }
    return result;
}

uint16_t QorTransporter::GetData(uint16_t& count) {
    if (count == 0) return kResultNotRun;
    if (receiveQueueLength() >= kQueueLimit) return kResultNotRun;
    uint16_t result = kResultOk;
    do {
        std::vector<uint8_t> wire;
        {
            std::lock_guard lock(recvMutex_);
            wire = takeSpare(spareRecv_);
        }
        wire.assign(kWirePacketSize, 0);
        size_t residual = 0;
        const uint16_t r = getPacket(wire, residual);
        if (r != kResultOk) {
            plat::log("SendSCSICommandReceiveData failed!");
            return r;
        }
        result = r;
        const uint8_t* head = wire.data();
        const uint8_t* tail = wire.data() + kPayloadSize;
        // A short transfer leaves stale bytes; it never counts as a dummy or as good.
        const bool damaged = residual != 0 || std::memcmp(head, tail, kPacketHeaderSize) != 0;
        if (!damaged && allZero(head, kPacketHeaderSize)) {
            count--;
        } else if (!damaged) {
            wire.resize(kPayloadSize);
            bool queued = false;
            {
                std::lock_guard lock(recvMutex_);
                if (recvQueueExists_) {
                    recvQueue_.push_back(std::move(wire));
                    queued = true;
                }
            }
            count--;
            if (queued) post(Qor_NotifyDataIn);
        } else {
            plat::logf("requestResendPacket regRx = %d", count);
            int failures = 0;
            while (failures < kResendTries && stillRunning()) {
                if (requestResendPacket()) break;
                failures++;
                clock_.sleepFor(kResendRetrySleep);
            }
            plat::logf("requestResendPacket done %d", failures);
            return kResultOk;
        }
        if (HasXMLPackageToSend() && RejectRemoteTX()) break;
        if (count == 0) break;
    } while (receiveQueueLength() < kQueueLimit);
    return result;
}

bool QorTransporter::HasXMLPackageToSend() {
    std::lock_guard lock(sendMutex_);
    return !sendQueue_.empty() && isXmlPackage(sendQueue_.front());
}

size_t QorTransporter::receiveQueueLength() {
    std::lock_guard lock(recvMutex_);
    return recvQueue_.size();
}

int QorTransporter::SendData(const uint8_t* payload) {
    // Built outside the region: senders never wait on each other's copies.
    std::vector<uint8_t> wire;
    {
        std::lock_guard lock(sendMutex_);
        wire = takeSpare(spareSend_);
    }
    wire.clear();
    wire.reserve(kWirePacketSize);
    wire.insert(wire.end(), payload, payload + kPayloadSize);
    wire.insert(wire.end(), payload, payload + kPacketHeaderSize);
    int queued = 0;
    {
        std::lock_guard lock(sendMutex_);
        if (!sendQueueExists_) return -4;
        if (sendQueue_.size() >= kQueueLimit) {
            plat::log("[SDK]Send buffer overrun");
            return -3;
        }
        sendQueue_.push_back(std::move(wire));
        queued = int(sendQueue_.size());
    }
    wakePollThread();  // the packet goes out at the next poll, not after an idle sleep
    return queued;
}

int QorTransporter::ReceiveData(std::vector<uint8_t>& out) {
    std::lock_guard lock(recvMutex_);
    if (!recvQueueExists_) return -4;
    if (recvQueue_.empty()) return -1;
    if (recvQueue_.front().empty()) return -4;
    // The reader's old buffer is ours to reuse; what it held is replaced either way.
    std::vector<uint8_t> old = std::move(out);
    out = std::move(recvQueue_.front());
    recvQueue_.pop_front();
    keepSpare(spareRecv_, std::move(old));
    return int(recvQueue_.size());
}

int QorTransporter::GetSendBufferCount() {
    std::lock_guard lock(sendMutex_);
    if (!sendQueueExists_) return -4;
    return int(sendQueue_.size());
}

void QorTransporter::ClearRxQueue() {
    std::lock_guard lock(recvMutex_);
    recvQueue_.clear();
}

void QorTransporter::ClearTxQueue() {
    std::lock_guard lock(sendMutex_);
    sendQueue_.clear();
}

}  // namespace qor
