/*
 * Moves numbers, tags and strings to and from byte buffers one byte at a time, so the host's own
 * byte order and alignment never matter. The writer appends to one growing buffer and keeps the
 * first failure as text. The reader's typed reads all pass through take(), which either advances
 * the position or fails the reader for good. Slices from a reader on a shared buffer share its
 * ownership; from any other reader they are copies.
 */
#include "protocol/byte_io.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "model/link_string.hpp"

namespace zem {

namespace {

template <class T>
void putBE(std::vector<uint8_t>& out, T v) {
    // The shift must be signed: after the last byte it drops to -8 and ends the loop, where an
    // unsigned one would wrap. For a 16-bit 0x1234 the shifts are 8 and 0, giving 12 34.
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

template <class T>
void putLE(std::vector<uint8_t>& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <class T>
T getOrdered(const uint8_t* p, ByteOrder order) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Picks the most significant byte first in either order, so the same shift-and-or builds
        // the value. Little-endian bytes 34 12 are visited at index 1, then 0: 0x12, then 0x1234.
        const size_t at = order == ByteOrder::big ? i : sizeof(T) - 1 - i;
        v = static_cast<T>((v << 8) | p[at]);
    }
    return v;
}

}  // namespace

Tag tagFromText(std::string_view sixLetters) {
    Tag t{};
    // Text beyond six bytes is dropped without an error.
    std::memcpy(t.data(), sixLetters.data(), std::min(sixLetters.size(), t.size()));
    return t;
}

// The length is taken from owner_, since the parameter has been moved from by then; this relies on
// owner_ being declared before length_.
ByteSlice::ByteSlice(std::vector<uint8_t> bytes)
    : owner_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))), offset_(0), length_(owner_->size()) {}

// The caller guarantees that offset and length lie within the owner: span() passes them to
// subspan, which requires it.
ByteSlice::ByteSlice(std::shared_ptr<const std::vector<uint8_t>> owner, size_t offset, size_t length)
    : owner_(std::move(owner)), offset_(offset), length_(length) {}

std::span<const uint8_t> ByteSlice::span() const {
    // A default-constructed slice has no buffer to dereference.
    if (!owner_) return {};
    return std::span<const uint8_t>(*owner_).subspan(offset_, length_);
}

void ByteWriter::u16(uint16_t v) { putBE(out_, v); }
void ByteWriter::u32(uint32_t v) { putBE(out_, v); }
void ByteWriter::u64(uint64_t v) { putBE(out_, v); }
void ByteWriter::hostU16(uint16_t v) { putLE(out_, v); }
void ByteWriter::hostU32(uint32_t v) { putLE(out_, v); }

void ByteWriter::bulk(std::span<const uint8_t> data) {
    // When deferring, the viewed bytes must stay alive until they are sent, size() does not count
    // them, and a second call replaces the first view.
    if (deferBulk_) {
        deferred_ = data;
    } else {
        bytes(data);
    }
}

void ByteWriter::linkString16(std::string_view text, const char* field) {
    const auto data = stringToQorUnicodeData(text);
    // The limit applies to the converted bytes, not to the characters of the text. 65,535 bytes
    // pass; 65,536 fail the writer, and neither length nor data is written.
    if (data.size() > std::numeric_limits<uint16_t>::max()) {
        fail(std::string(field) + " is too long for its length field");
        return;
    }
    u16(static_cast<uint16_t>(data.size()));
    bytes(data);
}

void ByteWriter::linkString32(std::string_view text, const char* field) {
    const auto data = stringToQorUnicodeData(text);
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        fail(std::string(field) + " is too long for its length field");
        return;
    }
    u32(static_cast<uint32_t>(data.size()));
    bytes(data);
}

void ByteWriter::optionalLinkString32(std::string_view text, const char* field) {
    if (text.empty()) {
        u32(0);
        return;
    }
    linkString32(text, field);
}

void ByteWriter::count16(size_t n, const char* field) {
    if (n > std::numeric_limits<uint16_t>::max()) {
        fail(std::string("too many ") + field + " for a 16-bit count");
        return;
    }
    u16(static_cast<uint16_t>(n));
}

void ByteWriter::patchHostU32(size_t offset, uint32_t v) {
    // Overwrites four bytes already written; at() throws if any of them lies past the end of the
    // buffer.
    for (size_t i = 0; i < 4; ++i) out_.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}

void ByteWriter::fail(std::string reason) {
    // ok() judges by this text being empty, so a reason must not be empty.
    if (error_.empty()) error_ = std::move(reason);
}

ByteReader::ByteReader(std::span<const uint8_t> data, uint8_t peerOS) : data_(data), peerOS_(peerOS) {}

// data_ views the buffer through owner_, which is declared first and so already set. The owner
// must not be null.
ByteReader::ByteReader(std::shared_ptr<const std::vector<uint8_t>> owner, uint8_t peerOS)
    : owner_(std::move(owner)), data_(*owner_), peerOS_(peerOS) {}

const uint8_t* ByteReader::take(size_t n) {
    // has() is false once the reader has failed, so later reads are refused even if they would
    // fit, and the position stays where the first failure found it.
    if (!has(n)) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
}

uint8_t ByteReader::u8() {
    const uint8_t* p = take(1);
    // A zero can be a real value or a failed read; only ok() tells them apart.
    return p ? *p : 0;
}

uint16_t ByteReader::u16() {
    const uint8_t* p = take(2);
    return p ? getOrdered<uint16_t>(p, order()) : 0;
}

uint32_t ByteReader::u32() {
    const uint8_t* p = take(4);
    return p ? getOrdered<uint32_t>(p, order()) : 0;
}

uint64_t ByteReader::u64() {
    const uint8_t* p = take(8);
    return p ? getOrdered<uint64_t>(p, order()) : 0;
}

uint16_t ByteReader::hostU16() {
    const uint8_t* p = take(2);
    return p ? getOrdered<uint16_t>(p, ByteOrder::little) : 0;
}

uint32_t ByteReader::hostU32() {
    const uint8_t* p = take(4);
    return p ? getOrdered<uint32_t>(p, ByteOrder::little) : 0;
}

Tag ByteReader::tag() {
    Tag t{};
    if (const uint8_t* p = take(t.size())) std::memcpy(t.data(), p, t.size());
    return t;
}

std::span<const uint8_t> ByteReader::bytes(size_t n) {
    const uint8_t* p = take(n);
    return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>{};
}

ByteReader ByteReader::subReader() const {
    // The new reader counts its position from 0 at this point. The owner is copied so that its
    // slices still share the buffer, and ok_ so that a failed reader does not yield a working one.
    ByteReader sub(rest(), peerOS_);
    sub.owner_ = owner_;
    sub.ok_ = ok_;
    return sub;
}

ByteSlice ByteReader::slice(size_t n) {
    const auto data = bytes(n);
    if (!ok_) return {};
    // The offset is measured from the start of the owner's buffer, not from pos_, because a
    // sub-reader's positions restart at 0.
    if (owner_) return ByteSlice(owner_, static_cast<size_t>(data.data() - owner_->data()), n);
    return ByteSlice(std::vector<uint8_t>(data.begin(), data.end()));
}

std::string ByteReader::linkString(size_t n) {
    const auto data = bytes(n);
    // Bytes that cannot be converted give an empty string without failing the reader.
    return ok_ ? stringWithQorUnicodeData(data, order()).value_or(std::string{}) : std::string{};
}

std::string ByteReader::linkString16() {
    // A length that could not be read also arrives as 0, so no string read is tried after it.
    const uint16_t n = u16();
    return n > 0 ? linkString(n) : std::string{};
}

std::string ByteReader::linkString32() {
    const uint32_t n = u32();
    return n > 0 ? linkString(n) : std::string{};
}

std::string ByteReader::utf8(size_t n) {
    const auto data = bytes(n);
    // The peer's bytes become text that every later reader (logs, the object service) can
    // take: invalid sequences read as U+FFFD, as in link strings.
    return withInvalidSequencesReplaced(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace zem
