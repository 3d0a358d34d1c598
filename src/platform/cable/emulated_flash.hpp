#pragma once
// The update side of the cable's chip: its identity, the NOR or NAND flash it keeps the
// firmware, the init table and the CD image in, and the emulated CD drive that shows the
// stored image to the host. Attached to an EmulatedCable, it answers the update commands of
// either end (in-process and through the cable server alike); every other command goes on
// to the link model.
//
// The rules are chosen so that a wrong update shows as wrong bytes or a failed command:
// NOR programs by AND (bits only fall) so writing unerased flash corrupts; NAND sectors
// need an erased sector; the drive refuses writes in CD-ROM mode and past its capacity.
// Faults are scripted by opcode, sub-code, address and occurrence. A command log with the
// data of every data-out command, and snapshots of every store, serve the tests' oracles.
//
// Thread-safe; one mutex guards every store. Program and erase times pass on the cable's
// clock, so a benchmark can run at a real part's pace and a test at no cost.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/scsi/scsi_channel.hpp"

namespace plat::cable {

class EmulatedCable;

inline constexpr size_t kFlashSector = 512;
inline constexpr size_t kCdBlock = 2048;
inline constexpr size_t kNorImageOffset = 0x20000;
inline constexpr size_t kNorInitTableOffset = 0x4000;
inline constexpr size_t kSramSize = 8192;

enum class FlashKind : uint8_t { Nor = 0, Nand = 1 };

struct NorChip {
    std::array<uint8_t, 3> jedec{};  // an absent chip answers 00 00 00
    uint32_t kb = 0;                 // bytes it adds to the sector space, in KB
};

struct FlashConfig {
    FlashKind kind = FlashKind::Nand;
    std::array<uint8_t, 64> info{};  // F0 00 00 answer (12-byte reads get its head)
    bool olderFamily = false;        // answers C0 00 00 and FC; else those are unknown commands
    std::array<uint8_t, 12> c0Reply{};
    std::array<uint8_t, 512> fcTable{};
    std::optional<uint8_t> hostState;  // D8 00 03 00 00 answer; unset: the link model answers
    uint8_t flashKindReply = 0xFF;     // D8 00 01; 0xFF: derived from `kind`
    std::optional<bool> initTableValid;  // F0 01 forced; unset: the boot copy's checksum decides

    // NOR
    std::vector<NorChip> norChips;     // chip 0 first
    std::vector<uint8_t> norContents;  // initial bytes (padded with 0xFF to the chips' size)
    std::vector<uint8_t> sramLoader;   // E1 02 / E1 04 work only while SRAM starts with this (and F0 0B 01)
    unsigned eraseBusyPolls = 0;       // B0 status reads answering 1 before 0
    std::deque<int> eraseStatusScript; // overrides: each B0 read takes the front; -1 fails the read
    bool eraseScriptRepeatsLast = false;

    // NAND
    std::array<uint8_t, 6> nandId{0xEC, 0xD7, 0xD5, 0x29, 0x38, 0x41};
    uint32_t sectorsPerBlock = 256;
    uint32_t rawBlocks = 4;            // raw sector space for E0 02 / E0 03
    std::array<std::array<uint8_t, 512>, 2> initTables{};
    std::array<std::array<uint8_t, 512>, 2> pwTables{};
    std::array<std::array<uint8_t, 512>, 64> vl{};
    std::vector<uint8_t> cdContents;   // CD blocks from LBA 0
    std::vector<uint8_t> rawContents;  // raw NAND sectors from 0 (padded with 0xFF)

    // Firmware region (NOR bytes 0-0x1FFF, NAND sectors 2-33) -> version reported at
    // F0 00 00 bytes 29-32 after power-on. With entries, an unmatched region bricks the chip.
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> firmwareVersions;

    // Time a real part takes (0: instant).
    Clock::duration nandPageProgram{};   // per 2 KB of NAND or CD data written
    Clock::duration nandBlockErase{};    // per E0 01 and per 128 KB of CD data blanked on first write
    Clock::duration norSectorProgram{};  // per 512 bytes of NOR written
    Clock::duration readPer2K{};         // per 2 KB read

    bool logData = true;  // keep the data of data-out commands in the log
};

enum class FlashFaultAction : uint8_t {
    Sense,         // CHECK CONDITION with key/asc/ascq, no effect
    TransportError,// the task fails (no status)
    Silence,       // no answer until the command's time-out
    ShortRead,     // data-in completes GOOD with `residual` bytes missing
    FlipRead,      // one bit of the data read back is flipped (the store keeps it clean)
    WriteDiffers,  // the command succeeds but the store keeps one bit flipped
    PowerLoss,     // power goes after `byteOffset` bytes of the command took effect
    Unplug,        // the cable is pulled before the command runs
};

struct FlashFault {
    int opcode = -1;        // byte 0, -1 any
    int subcode = -1;       // byte 1, -1 any (for MMC blocks: ignored)
    int64_t address = -1;   // LBA or sector the command addresses, -1 any
    unsigned skip = 0;      // matching commands let through before the first hit
    int count = 1;          // hits before the fault retires; -1 never
    FlashFaultAction action = FlashFaultAction::Sense;
    uint8_t key = 0, asc = 0, ascq = 0;
    size_t residual = 0;
    size_t byteOffset = 0;
};

struct FlashCommandRecord {
    ScsiCdb cdb{};
    ScsiDirection direction = ScsiDirection::None;
    size_t length = 0;
    std::vector<uint8_t> data;  // data-out bytes when logged
    uint8_t key = 0, asc = 0, ascq = 0;  // sense answered (0 when good)
    bool failed = false;
};

struct FlashSnapshot {
    std::vector<uint8_t> nor;
    std::vector<uint8_t> nandRaw;
    std::vector<std::array<uint8_t, 16>> nandSpare;  // per raw sector: 4 spare bytes set by E0 07
    std::array<std::array<uint8_t, 512>, 2> initTables{};
    std::array<std::array<uint8_t, 512>, 2> pwTables{};
    std::array<std::array<uint8_t, 512>, 64> vl{};
    std::vector<uint8_t> cd;
    std::vector<uint8_t> sram;
    bool operator==(const FlashSnapshot&) const = default;
};

class EmulatedFlash {
public:
    explicit EmulatedFlash(FlashConfig config);
    ~EmulatedFlash();

    // Called by the cable for every command; nullopt leaves the command to the link model.
    // `powerLost` / `unplugged` tell the cable to drop its ends after the answer.
    struct Answer {
        ScsiOutcome outcome;
        bool powerLost = false;
        bool unplugged = false;
    };
    std::optional<Answer> execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                                  std::chrono::milliseconds timeout, Clock& clock);

    // Rebuilds the boot view from what is stored (drive mode, CD capacity, firmware
    // version). False when the firmware region matches no configured version: the chip
    // stays absent.
    bool powerOn();
    bool powered() const;

    void addFault(const FlashFault& fault);
    void clearFaults();
    void setHostState(std::optional<uint8_t> state);
    void setEraseScript(std::deque<int> script, bool repeatLast);

    std::vector<FlashCommandRecord> commandLog() const;
    void clearLog();
    FlashSnapshot snapshot() const;
    Result<void> saveSnapshot(const std::filesystem::path& path) const;
    bool cdrwMode() const;
    uint64_t cdCapacityBytes() const;
    uint32_t reportedFirmwareVersion() const;

private:
    struct State;
    static void rebuildBootView(State& s, bool checkFirmware);
    std::unique_ptr<State> s_;
    mutable std::mutex mutex_;
};

// A small chip for demonstrations and the cable server: chip 0x7351, an empty CD-ROM LUN,
// a 4 MB NOR (erasing and writing only with the stand-in SRAM code below loaded) or an 8 MB
// NAND.
FlashConfig demoFlashConfig(FlashKind kind);

// Stand-ins for the chip maker's files, for the emulated chip only: the SRAM code the demo
// NOR erases and writes with (8,192 bytes), and a firmware code for its bytes 0-0x1FFF. The
// build ships them in the update library's resources; a real cable needs the maker's files.
std::vector<uint8_t> standInSramCode();
std::vector<uint8_t> standInFirmwareCode();

// Powers the cable's chip back on after a scripted power loss: the flash rebuilds its boot
// view and both ends come back unless the firmware no longer boots.
bool powerOnCable(EmulatedCable& cable, EmulatedFlash& flash);

}  // namespace plat::cable
