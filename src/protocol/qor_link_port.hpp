#pragma once
// The command layer on the link transport: a LinkPort over one transporter (or one link
// endpoint context), and a relay that wakes the sender's flow-control wait when the
// transport reports a packet sent or a change of the link.

#include <memory>
#include <string>
#include <vector>

#include "link/link_context.hpp"
#include "link/transporter.hpp"
#include "platform/core/notification_center.hpp"
#include "protocol/command_sender.hpp"
#include "protocol/link_port.hpp"

namespace zem {

class QorTransporterPort final : public LinkPort {
public:
    explicit QorTransporterPort(std::shared_ptr<qor::QorTransporter> transporter);

    int sendPacket(const uint8_t* payload) override;
    int sendQueueLength() override;
    int readPacket(uint8_t* buffer) override;

private:
    std::shared_ptr<qor::QorTransporter> transporter_;
    std::vector<uint8_t> received_;
};

// The same through an endpoint context (what the flat exported functions act on).
class LinkContextPort final : public LinkPort {
public:
    explicit LinkContextPort(qor::LinkContext& context) : context_(context) {}

    int sendPacket(const uint8_t* payload) override { return context_.sendData(payload); }
    int sendQueueLength() override { return context_.sendData(nullptr); }
    int readPacket(uint8_t* buffer) override { return context_.readData(buffer); }

private:
    qor::LinkContext& context_;
};

// Observes a transporter's notifications (by its notification object) for as long as it
// lives: a packet sent wakes `sender`'s flow-control wait; the peer's application going
// offline and unplugs end the command being sent.
class LinkActivityRelay {
public:
    LinkActivityRelay(plat::NotificationCenter& center, const std::string& object, CommandSender& sender);

private:
    std::vector<plat::Observation> observations_;
};

}  // namespace zem
