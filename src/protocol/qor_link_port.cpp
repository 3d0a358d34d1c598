/*
 * Connects the command layer to a transporter. Calls pass through with the transporter's own
 * result codes, apart from null pointers, which are refused here. In the other direction,
 * notifications become calls on the command sender.
 */
#include "protocol/qor_link_port.hpp"

#include <algorithm>
#include <cstring>

#include "link/link_notifications.hpp"

namespace zem {

QorTransporterPort::QorTransporterPort(std::shared_ptr<qor::QorTransporter> transporter)
    : transporter_(std::move(transporter)) {}

int QorTransporterPort::sendPacket(const uint8_t* payload) {
    if (!payload) return kLinkBadArgument;
    return transporter_->SendData(payload);
}

int QorTransporterPort::sendQueueLength() { return transporter_->GetSendBufferCount(); }

int QorTransporterPort::readPacket(uint8_t* buffer) {
    if (!buffer) return kLinkBadArgument;
    received_.clear();
    const int result = transporter_->ReceiveData(received_);
    if (result >= 0) {
        // The caller's buffer is filled completely: a longer payload is cut and a shorter one
        // padded with zeros, so no bytes of an earlier packet remain. On a negative result the
        // buffer is left untouched.
        const size_t n = std::min(received_.size(), kPacketPayloadSize);
        std::memcpy(buffer, received_.data(), n);
        std::memset(buffer + n, 0, kPacketPayloadSize - n);
    }
    return result;
}

LinkActivityRelay::LinkActivityRelay(plat::NotificationCenter& center, const std::string& object,
                                     CommandSender& sender) {
    // The observers hold `sender` by reference, so it must outlive this relay.
    observations_.emplace_back(center, center.addObserver(qor::Qor_NotifyDataOut, object, [&sender](const auto&) {
                                   sender.notifyLinkActivity();
                               }));
    for (const char* name : {qor::Qor_NotifyRemoteAppOffline, qor::Qor_NotifyRemoteDevUnplug, qor::Qor_NotifyDeviceUnplug}) {
        observations_.emplace_back(center, center.addObserver(name, object, [&sender](const auto&) {
                                       sender.notifyLinkLost();
                                   }));
    }
}

}  // namespace zem
