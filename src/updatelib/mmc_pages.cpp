/*
 * Builds byte images of the drive's replies and copies them to fixed offsets in a caller's buffer.
 * The constructors fill the mode pages and the configuration tables, while the media page stays
 * all zero until setMediaSize() runs, so that call must come before its getTable(). Numbers wider
 * than a byte are stored high byte first, and bytes that are not set explicitly stay zero.
 */
#include "updatelib/mmc_pages.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qorupdate {

namespace {

// The offset is taken by value, so a caller that writes several runs must advance its own. The
// checked at() throws on a run that passes the end of the array instead of overwriting what
// follows.
template <size_t N>
void put(std::array<uint8_t, N>& a, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) a.at(at++) = b;
}

template <size_t N>
void putBe32(std::array<uint8_t, N>& a, size_t at, uint32_t v) {
    put(a, at, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

}  // namespace

DVDCapModePage::DVDCapModePage() { doModePage(); }

void DVDCapModePage::doModePage() {
    // Bytes 0 to 7 are the mode header, and the page itself starts at 8 with its code, 0x2A. The
    // 32 bytes given here leave 32 to 43 at zero.
    put(page_, 0, {0x00, 0x46, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00});
    put(page_, 8, {0x2A, 0x3E, 0x07, 0x07, 0x70, 0x00, 0x28, 0x00});
    put(page_, 16, {0x00, 0x00, 0x08, 0x45, 0x01, 0x00, 0x08, 0x00});
    put(page_, 24, {0x08, 0x45, 0x00, 0x10, 0x06, 0xE4, 0x06, 0xE4});
}

bool DVDCapModePage::getTable(std::span<uint8_t> out) const {
    if (out.data() == nullptr || out.size() < 64) return false;
    std::copy(page_.begin(), page_.end(), out.begin());
    return true;
}

DVDWriteParamPage::DVDWriteParamPage() { doModePage(); }

void DVDWriteParamPage::doModePage() {
    // The two lengths must agree with the size of page_: 0x003A is 58, plus its own 2 bytes makes
    // 60; the page's 0x32 is 50, plus the 8-byte header and its code and length bytes makes 60
    // again.
    put(page_, 0, {0x00, 0x3A, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00});
    put(page_, 8, {0x05, 0x32, 0x40, 0x05, 0x08, 0x00, 0x00, 0x00});
    put(page_, 16, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x96});
}

bool DVDWriteParamPage::getTable(std::span<uint8_t> out) const {
    if (out.data() == nullptr || out.size() < 64) return false;
    std::copy(page_.begin(), page_.end(), out.begin());
    return true;
}

void DVDMediaInfoPage::setMediaSize(uint32_t n) {
    // Must be set before the track records are built, because both copy it. Each step clears its
    // record first, so a second call with another size leaves nothing of the earlier one.
    cap_ = n;
    initDiscInfoComplete();
    initDiscInfoEmpty();
    initTrackInfoComplete();
    initTrackInfoEmpty();
}

void DVDMediaInfoPage::initDiscInfoComplete() {
    discComplete_.fill(0);
    // 0x0020 counts the 32 bytes after the length field. Byte 2 holds the disc and session state:
    // 0x0E for complete, 0x00 in the empty record.
    put(discComplete_, 0, {0x00, 0x20, 0x0E, 0x01, 0x01, 0x01, 0x01});
    std::fill(discComplete_.begin() + 16, discComplete_.begin() + 24, 0xFF);
}

void DVDMediaInfoPage::initDiscInfoEmpty() {
    discEmpty_.fill(0);
    put(discEmpty_, 0, {0x00, 0x20, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0xFF});
    put(discEmpty_, 17, {0x61, 0x20, 0x13, 0x00, 0x4F, 0x3B, 0x47});
    discEmpty_[31] = 0xFF;
}

// The track records differ only in byte 7 (the empty one's next writable address is valid).
void DVDMediaInfoPage::trackInfo(std::array<uint8_t, 36>& t, uint8_t byte7) const {
    t.fill(0);
    put(t, 0, {0x00, 0x1A, 0x01, 0x01, 0x00, 0x04, 0x01, byte7});
    // The block count goes in twice; 0x00012345 is stored as 00 01 23 45.
    putBe32(t, 12, cap_);
    putBe32(t, 24, cap_);
    put(t, 28, {0xFF, 0xFF, 0xFF, 0xFF});
}

void DVDMediaInfoPage::initTrackInfoComplete() { trackInfo(trackComplete_, 0x00); }
void DVDMediaInfoPage::initTrackInfoEmpty() { trackInfo(trackEmpty_, 0x01); }

bool DVDMediaInfoPage::getTable(std::span<uint8_t> out) const {
    if (out.data() == nullptr || out.size() < 256) return false;
    std::copy(discComplete_.begin(), discComplete_.end(), out.begin());
    std::copy(trackComplete_.begin(), trackComplete_.end(), out.begin() + 64);
    std::copy(discEmpty_.begin(), discEmpty_.end(), out.begin() + 128);
    std::copy(trackEmpty_.begin(), trackEmpty_.end(), out.begin() + 192);
    return true;
}

DVDConfigTable::DVDConfigTable() {
    initTable1();
    initTable2();
    initTable3();
}

void DVDConfigTable::initTable1() {
    // Header: data length 132, current profile CD-RW.
    size_t at = 0;
    put(table1_, at, {0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x0A});
    at = 8;
    struct Feature {
        uint16_t code;
        uint8_t flags;
        std::initializer_list<uint8_t> data;
    };
    const Feature features[] = {
        {0x0000, 0x03, {0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x00}},
        {0x0001, 0x03, {0x00, 0x00, 0x00, 0x02}},
        {0x0002, 0x03, {0x00, 0x00, 0x00, 0x00}},
        {0x0003, 0x03, {0x2C, 0x00, 0x00, 0x00}},
        {0x0010, 0x01, {0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x00}},
        {0x001D, 0x03, {}},
        {0x001E, 0x05, {0x03, 0x00, 0x00, 0x00}},
        {0x0021, 0x01, {0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00}},
        {0x0023, 0x01, {}},
        {0x0026, 0x00, {}},
        {0x002D, 0x01, {0x17, 0x00, 0x00, 0x00}},
        {0x002E, 0x01, {0x2F, 0x00, 0x20, 0x00}},
        {0x0100, 0x03, {}},
        {0x0103, 0x00, {0x07, 0x00, 0x00, 0xFF}},
        {0x0108, 0x03, {'A', 'A', '0', '1', ' ', '0', '0', '8', '1', '9', '7', ' '}},
    };
    // The length byte counts the data alone, so a feature takes 4 bytes more: the first has 12 and
    // moves the offset from 8 to 24. The whole list must end at 136, which is the header's 132
    // plus the 4 bytes of the length field, so adding or removing a feature means changing the
    // header too.
    for (const Feature& f : features) {
        put(table1_, at, {uint8_t(f.code >> 8), uint8_t(f.code), f.flags, uint8_t(f.data.size())});
        at += 4;
        put(table1_, at, f.data);
        at += f.data.size();
    }
    table1_[at] = 0x00;  // byte 136 closes the data
}

void DVDConfigTable::initTable2() {
    // 0x14 is 20, plus the 4 length bytes makes 24: an 8-byte header, a 4-byte feature header and
    // 12 bytes of data. The last 8 are not listed here and stay zero.
    put(table2_, 0, {0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0C, 0x00, 0x08, 0x00, 0x00});
}

void DVDConfigTable::initTable3() {
    // A reply without features: the length 4 covers just the rest of the header.
    put(table3_, 0, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00});
}

bool DVDConfigTable::getTable(std::span<uint8_t> out) const {
    if (out.data() == nullptr || out.size() < 322) return false;
    std::copy(table1_.begin(), table1_.end(), out.begin());
    std::copy(table2_.begin(), table2_.end(), out.begin() + 192);
    std::copy(table3_.begin(), table3_.end(), out.begin() + 258);
    return true;
}

}  // namespace qorupdate
