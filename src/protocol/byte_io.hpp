#pragma once
// The one place where command bytes are read and written.
//
// Writing: numbers big-endian (what this side always sends), "host" numbers little-endian
// (the few fields that travel in host order both ways), link strings behind their byte
// length, fixed six-byte tags. A field too long for its length field fails the writer
// instead of going out with a wrapped length; the encoder then reports the error.
//
// Reading: numbers in the peer's byte order (big-endian from a Mac peer, else
// little-endian), taken from one snapshot of the peer's OS byte for the whole command;
// host numbers little-endian. Every read is bounded by the bytes present: a read past the
// end fails the reader (sticky), returns zero/empty and reads nothing. Decoders check ok()
// before trusting anything they read, and stop loops as soon as it fails.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/peer_identity.hpp"

namespace zem {

using Tag = std::array<uint8_t, 6>;
Tag tagFromText(std::string_view sixLetters);  // shorter text is padded with zeros
inline constexpr std::string_view kErrStrTag = "ErrStr";

// Bytes held without copying: a slice of a shared buffer (a received command), or a buffer
// of its own (a command built here).
class ByteSlice {
public:
    ByteSlice() = default;
    explicit ByteSlice(std::vector<uint8_t> bytes);
    ByteSlice(std::shared_ptr<const std::vector<uint8_t>> owner, size_t offset, size_t length);

    std::span<const uint8_t> span() const;
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    std::shared_ptr<const std::vector<uint8_t>> owner_;
    size_t offset_ = 0;
    size_t length_ = 0;
};

class ByteWriter {
public:
    // With `deferBulk`, bulk() keeps a view of its bytes instead of copying them, for the
    // send path to cut into packets straight from where they are.
    explicit ByteWriter(uint8_t peerOS = 0, bool deferBulk = false) : peerOS_(peerOS), deferBulk_(deferBulk) {}

    uint8_t peerOS() const { return peerOS_; }

    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void hostU16(uint16_t v);
    void hostU32(uint32_t v);
    void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void tag(const Tag& t) { bytes(t); }
    // The bytes that end the command (file data): copied, or kept as a view when deferring.
    void bulk(std::span<const uint8_t> data);
    std::span<const uint8_t> deferredBulk() const { return deferred_; }

    // Length field (its byte count, terminator included) then the link string.
    void linkString16(std::string_view text, const char* field);
    void linkString32(std::string_view text, const char* field);
    // An optional text (error texts): length 0 and no bytes when empty, else as above.
    void optionalLinkString32(std::string_view text, const char* field);
    // Writes a count into a 16-bit field, failing when it does not fit.
    void count16(size_t n, const char* field);

    void reserve(size_t n) { out_.reserve(n); }
    size_t size() const { return out_.size(); }
    void patchHostU32(size_t offset, uint32_t v);

    // Marks the encoding as failed (the first reason is kept).
    void fail(std::string reason);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    std::vector<uint8_t> take() { return std::move(out_); }

private:
    uint8_t peerOS_;
    bool deferBulk_;
    std::vector<uint8_t> out_;
    std::span<const uint8_t> deferred_;
    std::string error_;
};

class ByteReader {
public:
    ByteReader(std::span<const uint8_t> data, uint8_t peerOS);
    // Reads from a shared buffer: slices taken with slice() then keep it alive, no copy.
    ByteReader(std::shared_ptr<const std::vector<uint8_t>> owner, uint8_t peerOS);

    uint8_t peerOS() const { return peerOS_; }
    ByteOrder order() const { return byteOrderForOS(peerOS_); }
    bool peerIsMac() const { return osIsMacintosh(peerOS_); }
    // Numbers that follow are read in this OS byte's order (0xA1 announcing the OS byte).
    void setPeerOS(uint8_t os) { peerOS_ = os; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    uint16_t hostU16();
    uint32_t hostU32();
    Tag tag();
    std::span<const uint8_t> bytes(size_t n);
    ByteSlice slice(size_t n);
    void skip(size_t n) { (void)bytes(n); }
    // n bytes read as a link string in the peer's order.
    std::string linkString(size_t n);
    // A length field then, when it is not 0, that many bytes of link string.
    std::string linkString16();
    std::string linkString32();
    // n bytes of UTF-8; invalid sequences read as U+FFFD.
    std::string utf8(size_t n);

    // Whether a read would find n bytes (does not fail the reader).
    bool has(size_t n) const { return ok_ && n <= data_.size() - pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }
    // A reader over the rest (same peer OS byte, same shared buffer); this one does not move.
    ByteReader subReader() const;

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

private:
    const uint8_t* take(size_t n);

    std::shared_ptr<const std::vector<uint8_t>> owner_;
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    uint8_t peerOS_;
    bool ok_ = true;
};

}  // namespace zem
