#pragma once
// Commands that carry other content:
//   0x39 XmlPacketCommand     1 n u32, 5 n bytes of UTF-8 XML (one message to the peer)
//   0x3A MultipleFilePackage  1 c host u32, 5 eleven unread bytes, 16 c complete commands
//                             back to back

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command.hpp"

namespace zem {

// A received length at or above this is taken in the other byte order: peers disagree on
// how they write it, and no message comes near it.
inline constexpr uint32_t kXmlLengthSwapThreshold = 0xA00001;

class XmlPacketCommand : public QorCommand {
public:
    XmlPacketCommand() : QorCommand(cmd::kXmlPacket) {}
    const char* className() const override { return "XmlPacketCommand"; }

    // nullopt when the packet carries no text (length 0 or invalid UTF-8).
    const std::optional<std::string>& xmlPacket() const { return xml_; }
    void setXmlPacket(std::string xml) { xml_ = std::move(xml); }
    // The byte length of the text: as received, or as set; without either, that of the text
    // held. The encoder always writes the length of the text it writes.
    uint32_t xmlPacketLength() const;
    void setXmlPacketLength(uint32_t length) { lengthField_ = length; }

protected:
    // Refuses a text whose length a receiver would read in the other byte order.
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::optional<std::string> xml_;
    std::optional<uint32_t> lengthField_;  // received or set
};

class MultipleFilePackage : public QorCommand {
public:
    MultipleFilePackage() : QorCommand(cmd::kMultipleFilePackage) {}
    const char* className() const override { return "MultipleFilePackage"; }
    std::string description() const override;

    // The count the package announced.
    uint32_t commandCount() const { return announced_; }
    // The inner commands in arrival order.
    const std::vector<CommandPtr>& fileDataCommands() const { return commands_; }
    std::vector<CommandPtr> takeCommands() { return std::move(commands_); }
    void addCommand(CommandPtr c) { commands_.push_back(std::move(c)); }

protected:
    // This side never sends a package: the encoder writes the ID byte only (no payload).
    // Walks the inner commands without recursion: it stops at the first ID without a class
    // (a nested package counts as one), at the first inner command that does not decode,
    // and when fewer than two bytes are left; a peer's count cannot make it spin.
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t announced_ = 0;
    std::vector<CommandPtr> commands_;
};

// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::span<const uint8_t> bytes);

}  // namespace zem
