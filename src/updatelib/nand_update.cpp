// The NAND image update: switch the drive to CD-RW, write the image through the drive in
// chunks of 32 blocks with a read-back of each, then set the init table's CD sizes and
// rewrite the VL table's disc block for the new disc.

#include <algorithm>

#include "platform/core/log.hpp"
#include "updatelib/resources.hpp"
#include "updatelib/transporter.hpp"

namespace qorupdate {

namespace {

constexpr size_t kBlock = 2048;
constexpr uint16_t kChunkBlocks = 32;
// Limits the rewrites after a mismatch; a command that fails is not tried again.
constexpr int kChunkTries = 10;

}  // namespace

// Writes the 1,024-byte table as two 512-byte halves, then reads both into a separate buffer, so
// dev.initTable is not changed by the check. The code returned tells a failed write, a failed read
// and a difference apart.
uint16_t QorTransporter::writeITB(DeviceRecord& dev) {
    const auto& t = dev.initTable;
    send(cmd::nandEnableChip(0));
    if (send(cmd::nandWriteInitTable(0), std::span<const uint8_t>(t.data(), 512)) != kOk) return kItbWriteFailed;
    if (send(cmd::nandWriteInitTable(1), std::span<const uint8_t>(t.data() + 512, 512)) != kOk) return kItbWriteFailed;
    std::array<uint8_t, 1024> back{};
    if (receive(cmd::nandReadInitTable(0), std::span<uint8_t>(back.data(), 512)) != kOk) return kItbReadFailed;
    if (receive(cmd::nandReadInitTable(1), std::span<uint8_t>(back.data() + 512, 512)) != kOk) return kItbReadFailed;
    return back == t ? kOk : kItbDiffers;
}

// Fills both PW sectors with 0xFF. The result is that of the writes: the second is skipped when
// the first fails, and the reads that follow do not affect it.
uint16_t QorTransporter::resetPWTable() {
    send(cmd::nandEnableChip(0));
    std::array<uint8_t, 512> ff;
    ff.fill(0xFF);
    uint16_t r = send(cmd::nandWritePw(0), ff);
    if (r == kOk) r = send(cmd::nandWritePw(1), ff);
    std::array<uint8_t, 512> back{};
    (void)receive(cmd::nandReadPw(0), back);
    (void)receive(cmd::nandReadPw(1), back);
    return r;
}

// Despite its name it does compare: each attempt blanks, writes, closes the session, reads the
// blocks back and checks them against the data. Only a mismatch leads to another attempt, and
// after ten the answer is kIsoMismatch. The data must hold at least blocks * 2048 bytes, while
// anything behind them is ignored.
uint16_t QorTransporter::brek_Write_not_Compare(uint32_t firstBlock, std::span<const uint8_t> data, uint16_t blocks) {
    const size_t bytes = size_t(blocks) * kBlock;
    // The buffer is a member, so its storage can be used again for the next chunk; 32 blocks take
    // 65,536 bytes.
    readBack_.resize(bytes);
    const std::span<uint8_t> back(readBack_);
    for (int attempt = 0; attempt < kChunkTries; ++attempt) {
        send(cmd::blank());
        const uint16_t w = send(cmd::write10(firstBlock, blocks, bytes), data.first(bytes));
        send(cmd::closeTrackSession());
        // Checked after the close command, so the session is closed after a failed write too.
        if (w != kOk) return w;
        if (const uint16_t r = receive(cmd::read10(firstBlock, blocks, bytes), back); r != kOk) {
            plat::log("Read sector data failed!!!");
            return r;
        }
        if (std::equal(back.begin(), back.end(), data.begin())) return kOk;
    }
    return kIsoMismatch;
}

// Writes the whole chunks first and the remainder afterwards. An image of 100 blocks gives 3
// chunks, reported as 33, 66 and 100 percent, then 4 blocks starting at block 96. Below 32 blocks
// the loop does not run, so the division by chunks is never reached with zero.
uint16_t QorTransporter::writeISO(std::span<const uint8_t> image, const Reporter& r) {
    const uint32_t blocks = uint32_t(image.size() / kBlock);
    const uint32_t chunks = blocks / kChunkBlocks;
    int last = -1;
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint16_t res = brek_Write_not_Compare(k * kChunkBlocks, image.subspan(size_t(k) * kChunkBlocks * kBlock), kChunkBlocks);
        if (res != kOk) {
            plat::log("Write ISO data failed!!!");
            return res;
        }
        const int percent = int(100ull * (k + 1) / chunks);
        // Large images have many chunks per percent, so a value is reported only when it changes.
        if (percent != last) {
            last = percent;
            r.progress(note::kDataBurningProgress, percent);
        }
    }
    if (const uint32_t rest = blocks % kChunkBlocks; rest != 0) {
        const uint16_t res = brek_Write_not_Compare(chunks * kChunkBlocks, image.subspan(size_t(chunks) * kChunkBlocks * kBlock),
                                                 uint16_t(rest));
        if (res != kOk) return res;
        r.progress(note::kDataBurningProgress, 100);
    }
    return kOk;
}

// Sends up to 128 blocks per command and does no read-back of its own. The count is rounded up so
// that the last command takes the remainder: 300 blocks become 128, 128 and 44.
uint16_t QorTransporter::writeISONew(std::span<const uint8_t> image, const Reporter& r) {
    constexpr uint16_t kBlocks = 128;
    const uint32_t blocks = uint32_t(image.size() / kBlock);
    const uint32_t commands = (blocks + kBlocks - 1) / kBlocks;
    int last = -1;
    for (uint32_t k = 0; k < commands; ++k) {
        const uint16_t n = uint16_t(std::min<uint32_t>(kBlocks, blocks - k * kBlocks));
        const uint16_t res = sysWriteBlock(k * kBlocks, image.subspan(size_t(k) * kBlocks * kBlock), n);
        if (res != kOk) {
            plat::log("Write ISO data failed!!!");
            return res;
        }
        const int percent = int(100ull * (k + 1) / commands);
        if (percent != last) {
            last = percent;
            r.progress(note::kDataBurningProgress, percent);
        }
    }
    return kOk;
}

void QorTransporter::fixITB_TOC(InitTableView t, uint64_t imageBytes) {
    plat::logf("===fixITB_TOC=== %llu", static_cast<unsigned long long>(imageBytes));
    t.setCdSizes(imageBytes);
    // The sizes are already set; this loop only logs the CD entries, each size as four bytes from
    // the highest down, so 0x00012345 shows as 0 1 35 69.
    for (size_t i = 0; i < kLunEntries; ++i) {
        const uint8_t type = t.lunType(i);
        if (type != kLunCdrom && type != kLunCdrw) continue;
        const uint32_t s = t.lunSize(i);
        plat::logf("%s szPhysical_Lun_Info[%d][5]=%d %d %d %d", type == kLunCdrw ? "CDRW" : "CDROM", int(i), int(s >> 24),
                   int((s >> 16) & 0xFF), int((s >> 8) & 0xFF), int(s & 0xFF));
    }
}

uint16_t QorTransporter::settingVLTable(uint64_t fileSize, const Reporter& r) {
    // The limit is applied in 64 bits, before the cast, so a huge size cannot wrap to a small
    // block count.
    const uint32_t blocks = uint32_t(std::min<uint64_t>(fileSize / kBlock, kMaxDiscBlocks));
    const auto disc = buildDiscBlock(blocks);
    std::vector<uint8_t> vl(kVlSectors * 512, 0);
    // Only sectors that were read go back, with the disc block's three: writing zeros over
    // sectors that could not be read would destroy the chip's table.
    size_t read = 0;
    // Stops at the first sector that fails, so read is the number of good sectors at the start of
    // vl.
    while (read < kVlSectors &&
           receive(cmd::nandReadVl(uint8_t(read)), std::span<uint8_t>(vl).subspan(read * 512, 512)) == kOk)
        ++read;
    // Must follow the reads, which would otherwise put the old disc block back over the new one.
    std::copy(disc.begin(), disc.end(), vl.begin() + kDiscBlockFirstSector * 512);
    send(cmd::nandEnableChip(0));
    for (size_t s = 0; s < kVlSectors; ++s) {
        // If reading stopped at sector 2, for example, sectors from 2 up to the disc block are
        // left alone on the chip.
        if (s >= read && s < kDiscBlockFirstSector) continue;
        if (const uint16_t w = send(cmd::nandWriteVl(uint8_t(s)), std::span<const uint8_t>(vl).subspan(s * 512, 512)); w != kOk)
            return w;
    }
    uint16_t result = kOk;
    std::array<uint8_t, 512> back{};
    int last = -1;
    // Reads the table through once more for the progress display; the first read that fails
    // becomes the result.
    for (size_t s = 0; s < kVlSectors; ++s) {
        result = receive(cmd::nandReadVl(uint8_t(s)), back);
        if (result != kOk) break;
        const int percent = int(100 * (s + 1) / kVlSectors);
        if (percent != last) {
            last = percent;
            r.progress(note::kFixVLTable, percent);
        }
    }
    return result;
}

// Runs the update from reading the image to the new disc block. It returns nothing, so the caller
// learns the outcome only through the reporter.
void QorTransporter::updateNAND(DeviceRecord& dev, const Reporter& r) {
    plat::log("=============updateNAND==============");
    // Reads the whole image; the bytes read are checked against the capacity again.
    std::vector<uint8_t> image = readResource(path_, dev.cdromCapacity).value_or(std::vector<uint8_t>{});
    // Only whole 2,048-byte blocks can be written, so an image of 5,000 bytes is dropped and takes
    // the same failure path as an unreadable one.
    if (image.size() % kBlock != 0) image.clear();
    if (image.empty()) {
        // An image that cannot be read is a failed update, not a silent one.
        plat::log("Read ISO file failed!!");
        r.progress(note::kBurningFail, 0);
        return;
    }
    // This method's only check for a stop request, placed before its first command to the drive.
    if (stopRequested()) {
        r.progress(note::kBurningFail, 0);
        return;
    }
    // Remembers that copy 0's types were switched for the burn, which decides whether they are
    // switched again afterwards.
    bool switched = false;
    InitTableView t0 = dev.copy(0);
    // The library edits copy 0; copy 1 goes back to the chip as it was read.
    auto switchTypes = [&] { dev.copy(0).switchCdrwCdrom(); };
    if (dev.removableBlocks == 0) {
        writeITB(dev);
        resetPWTable();
        // Chips below version 2 get the switched table written at once, while version 2 is sent a
        // command and its table is switched further down.
        if (dev.chipVersion < 2 && !t0.checkIsCDRW()) {
            switchTypes();
            writeITB(dev);
            resetPWTable();
            switched = true;
        } else if (dev.chipVersion == 2 && !t0.checkIsCDRW()) {
            send(cmd::changeCdromRw());
        }
    }
    // Covers the cases not switched above, such as a drive with removable blocks.
    if (!t0.checkIsCDRW()) {
        switchTypes();
        switched = true;
    }
    // The table has to be on the chip before the reload command, or the drive would load the
    // earlier one.
    writeITB(dev);
    send(cmd::reloadInitTable(1));
    send(cmd::setItemStatus(6, 0, 0));
    send(cmd::setItemStatus(6, 0, 1));

    if (writeISO(image, r) != kOk) {
        r.progress(note::kBurningFail, 100);
        return;
    }
    plat::log("Update Nand 2");
    // Replaces the table in the record with the one the chip holds now, so the edits below start
    // from that.
    getInitTable(dev, std::span<uint8_t, 1024>(dev.initTable));
    if (dev.removableBlocks == 0 && switched && dev.chipVersion < 2) {
        switchTypes();
        writeITB(dev);
        resetPWTable();
    }
    // Comes after the types are settled, because the sizes belong to the final table, and uses the
    // size of the image just written.
    fixITB_TOC(dev.copy(0), image.size());
    // Unlike the earlier writes of the table, this one decides the outcome: without it the VL
    // table is not touched.
    if (writeITB(dev) != kOk) {
        r.progress(note::kFixVLTableFail, 100);
        return;
    }
    if (settingVLTable(image.size(), r) != kOk) r.progress(note::kFixVLTableFail, 100);
    else r.progress(note::kFixVLTableComplete, 100);
}

}  // namespace qorupdate
