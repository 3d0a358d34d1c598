/*
 * Reads and writes a single XML text and unpacks bundles of complete commands. Both decoders
 * return false when their fixed fields, or the announced text, run past the data. Unusable content
 * is milder: it is logged or dropped and decoding still succeeds, so callers must look at what was
 * actually kept. The bundle decoder finds each inner command's class by its ID byte and lets that
 * class decode itself.
 */
#include "protocol/package_commands.hpp"

#include <limits>

#include "platform/core/log.hpp"

namespace zem {

namespace {

constexpr size_t kPackageReservedBytes = 11;

uint32_t byteSwap(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace

bool isValidUtf8(std::span<const uint8_t> s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i];
        size_t extra;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // `i` is below the size, so the subtraction cannot wrap. A three-byte character needs more
        // than 2 bytes left, its first byte included.
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects longer forms than needed: C0 AF decodes to 0x2F, below the 0x80 minimum for two
        // bytes. Entry 0 is not reached, as ASCII bytes are handled above.
        static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// ---- 0x39

uint32_t XmlPacketCommand::xmlPacketLength() const {
    // A received length stays even if its text was dropped as invalid, so this can be nonzero
    // while xmlPacket() is empty.
    if (lengthField_) return *lengthField_;
    if (xml_) return static_cast<uint32_t>(std::min<size_t>(xml_->size(), std::numeric_limits<uint32_t>::max()));
    return 0;
}

void XmlPacketCommand::encodePayload(ByteWriter& w) const {
    const size_t n = xml_ ? xml_->size() : 0;
    if (n >= kXmlLengthSwapThreshold) {
        w.fail("XML packet too long for its length field");
        return;
    }
    w.u32(static_cast<uint32_t>(n));
    if (xml_) w.bytes(std::span(reinterpret_cast<const uint8_t*>(xml_->data()), n));
}

bool XmlPacketCommand::decodePayload(ByteReader& r) {
    const auto raw = r.bytes(4);
    if (!r.ok()) return false;
    const ByteOrder order = r.order();
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) n = (n << 8) | raw[order == ByteOrder::big ? i : 3 - i];
    // Bytes 2C 01 00 00 read as big-endian give 0x2C010000, above the threshold; swapped they give
    // 0x12C, a length of 300.
    if (n >= kXmlLengthSwapThreshold) n = byteSwap(n);
    lengthField_ = n;
    xml_.reset();
    if (n == 0) {
        plat::logf("%s:packet length is zero", className());
        return true;
    }
    const auto text = r.bytes(n);
    if (!r.ok()) return false;
    if (!isValidUtf8(text)) {
        plat::logf("%s:packet is not UTF-8", className());
        return true;
    }
    xml_ = std::string(text.begin(), text.end());
    return true;
}

// ---- 0x3A

std::string MultipleFilePackage::description() const {
    return formatText("%s should have %u commands, real count: %zu", Command::description().c_str(), announced_,
                      commands_.size());
}

bool MultipleFilePackage::decodePayload(ByteReader& r) {
    announced_ = r.hostU32();
    r.skip(kPackageReservedBytes);
    if (!r.ok()) return false;
    plat::logf("counts=%u", announced_);
    commands_.clear();
    for (uint32_t round = 0; round < announced_ && r.remaining() > 0; ++round) {
        const uint8_t id = r.rest()[0];
        const CommandClassInfo& info = commandClassForCommandID(id);
        // Without a class the length of this command is unknown, and so is the start of the next
        // one; the walk has to end.
        if (!info.make || id == cmd::kMultipleFilePackage) {
            plat::logf("cmd: %s in Multiple Packages", info.name);
            break;
        }
        // Decoding runs on a separate reader; the outer one moves on only after success, by the
        // command's own length. That length must be taken before the pointer is moved into the
        // list.
        ByteReader inner = r.subReader();
        auto command = decodeCommandOfClass(info, inner);
        if (!command) break;
        r.skip((*command)->packageLength());
        commands_.push_back(std::move(*command));
        if (r.remaining() < 2) break;
    }
    plat::log("Exit from MultipleFilePackage:initFromData:");
    // A walk that ended early still succeeds, so commandCount() can exceed the number of commands
    // held.
    return true;
}

}  // namespace zem
