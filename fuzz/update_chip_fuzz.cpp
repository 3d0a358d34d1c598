// What the update library reads out of a chip: the chip id reply, the NOR JEDEC ids, the
// NAND id bytes, the init table (serial number, removable count, capacity) and the whole
// probe against a chip whose every answer comes from the input (status, sense, residual
// and data). Input: a stream of answers.

#include <algorithm>

#include "fuzz_support.hpp"
#include "updatelib/disc_layout.hpp"
#include "updatelib/flash_tables.hpp"
#include "updatelib/transporter.hpp"

namespace {

// Every command is answered from the input: one byte picks good, check condition (with the
// next three bytes as sense), a time-out or a gone device; data-in bytes follow, then a
// residual byte.
class ScriptedChannel final : public plat::ScsiChannel {
public:
    explicit ScriptedChannel(fuzz::Input& in) : in_(in) {}
    plat::ScsiOutcome execute(const plat::ScsiCdb&, plat::ScsiDirection dir, std::span<uint8_t> buf,
                              std::chrono::milliseconds) override {
        plat::ScsiOutcome o;
        const uint8_t pick = in_.u8();
        if (in_.empty() || pick % 8 == 7) {
            o.io = plat::ScsiIoResult::NoDevice;
            return o;
        }
        o.io = plat::ScsiIoResult::Ok;
        if (pick % 8 == 6) {
            o.status = plat::scsi_status::kCheckCondition;
            const uint8_t k = in_.u8(), a = in_.u8(), q = in_.u8();
            o.sense = plat::fixedSense(k, a, q);
            return o;
        }
        if (dir == plat::ScsiDirection::In) {
            const auto bytes = in_.bytes(std::min<size_t>(buf.size(), in_.u16()));
            std::copy(bytes.begin(), bytes.end(), buf.begin());
            o.residual = std::min<size_t>(buf.size(), in_.u8() % 4 == 0 ? in_.u16() : 0);
        }
        return o;
    }

private:
    fuzz::Input& in_;
};

class ScriptedDiscovery final : public plat::DeviceDiscovery {
public:
    explicit ScriptedDiscovery(fuzz::Input& in) : in_(in) {}
    plat::Result<std::vector<plat::CableDevice>> enumerate(const plat::CableMatch&) override { return std::vector<plat::CableDevice>{}; }
    plat::Result<plat::CableWatch> watch(const plat::CableMatch&, Callback) override { return plat::Error{ENODEV, "none"}; }
    plat::Result<void> unmount(const plat::CableDevice&, plat::Clock::duration) override { return {}; }
    plat::Result<void> mount(const plat::CableDevice&) override { return {}; }
    plat::Result<std::unique_ptr<plat::ScsiChannel>> openExclusive(const plat::CableDevice&) override {
        return std::unique_ptr<plat::ScsiChannel>(std::make_unique<ScriptedChannel>(in_));
    }

private:
    fuzz::Input& in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::span<const uint8_t> all(data, size);

    if (all.size() >= 12) {
        const auto c = qorupdate::decodeChipId(all.first<12>(), 0);
        FUZZ_CHECK(c.day <= 99 && c.month <= 99 && c.year <= 99);
    }
    if (all.size() >= 6) {
        qorupdate::QorFlashTable t;
        t.SetFlashTable(0, 0, all.first<6>(), 2);
        (void)t.EnumFlashCombination();
        const uint8_t code = qorupdate::nandTypeCode(all.first<6>(), 2);
        FUZZ_CHECK(code == 0 || code == 8 || code == 10);
        qorupdate::NorInfo n;
        std::copy_n(all.begin(), 3, n.jedec[0].begin());
        std::copy_n(all.begin() + 3, 3, n.jedec[1].begin());
        if (qorupdate::o_nor_CheckNorAttribute(n)) FUZZ_CHECK(n.totalKB == n.chipKB[0] + n.chipKB[1] && n.totalKB > 0);
    }
    if (all.size() >= 512) {
        std::array<uint8_t, 512> table;
        std::copy_n(all.begin(), 512, table.begin());
        qorupdate::InitTableView v(table);
        FUZZ_CHECK(v.serialNumber().size() <= 34);
        FUZZ_CHECK(v.cdCapacity(false) <= uint64_t(v.totalSectors()) * 512);
        FUZZ_CHECK(v.cdCapacity(true) <= uint64_t(v.totalSectors()) * 512);
        (void)v.removableBlockCount();
    }

    // The probe against a chip answering from the input.
    fuzz::Input in(data, size);
    plat::FakeClock clock;
    plat::NotificationCenter center;
    qorupdate::UpdateEnv env{&clock, &center, {}};
    auto discovery = std::make_shared<ScriptedDiscovery>(in);
    plat::CableDevice device;
    device.identity = "fuzz";
    qorupdate::QorTransporter t(discovery, device, env);
    qorupdate::DeviceRecord rec;
    if (t.getDeviceInfo(rec) == 0) {
        FUZZ_CHECK(rec.probed);
        FUZZ_CHECK(rec.flashType <= 1 || rec.cdromCapacity == 0);
        FUZZ_CHECK(rec.serial.size() <= 34);
    }
    return 0;
}
