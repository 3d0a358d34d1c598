#pragma once
// The emulated drive's MMC answers as the chip keeps them in the VL table: the capabilities
// and write-parameters mode pages, disc and track information for a disc of n 2,048-byte
// blocks, and three GET CONFIGURATION replies. Each class fills its bytes once (the media
// page when its size is set) and copies them out with getTable(); a destination that is
// absent or too short gets nothing and the call answers false.

#include <array>
#include <cstdint>
#include <span>

namespace qorupdate {

class DVDCapModePage {
public:
    DVDCapModePage();
    bool getTable(std::span<uint8_t> out) const;  // needs 64 bytes, copies 44
    std::span<const uint8_t> bytes() const { return page_; }

private:
    void doModePage();
    std::array<uint8_t, 44> page_{};  // m_pPageData
};

class DVDWriteParamPage {
public:
    DVDWriteParamPage();
    bool getTable(std::span<uint8_t> out) const;  // needs 64 bytes, copies 60
    std::span<const uint8_t> bytes() const { return page_; }

private:
    void doModePage();
    std::array<uint8_t, 60> page_{};  // m_pWritePage
};

class DVDMediaInfoPage {
public:
    void setMediaSize(uint32_t blocks);
    // Needs 256 bytes: complete disc info at 0, complete track at 64, empty disc at 128,
    // empty track at 192; the bytes between are left as they are.
    bool getTable(std::span<uint8_t> out) const;

private:
    void initDiscInfoComplete();
    void initDiscInfoEmpty();
    void initTrackInfoComplete();
    void initTrackInfoEmpty();
    void trackInfo(std::array<uint8_t, 36>& record, uint8_t byte7) const;

    uint32_t cap_ = 0;                                   // m_dwCap
    std::array<uint8_t, 42> discComplete_{}, discEmpty_{};  // m_pDIB_Complete, m_pDIB_Empty
    std::array<uint8_t, 36> trackComplete_{}, trackEmpty_{};  // m_pTIB_Complete, m_pTIB_Empty
};

class DVDConfigTable {
public:
    DVDConfigTable();
    // Needs 322 bytes: table 1 at 0-191, table 2 at 192-255, table 3 at 258-321; 256-257
    // are left as they are.
    bool getTable(std::span<uint8_t> out) const;

private:
    void initTable1();
    void initTable2();
    void initTable3();
    std::array<uint8_t, 192> table1_{};              // m_byConfigTable1
    std::array<uint8_t, 64> table2_{}, table3_{};    // m_byConfigTable2, m_byConfigTable3
};

}  // namespace qorupdate
