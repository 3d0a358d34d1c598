/*
 * Prepares the input of an update and observes its outcome from outside the library. A test
 * describes the chip with chipInfo and initTable, builds a FlashRig from that configuration and
 * attaches a Recorder to the rig's centre, and only then asks the rig for a manager, so that
 * notices posted during creation are kept. Image bytes from pattern go out through putImage and
 * come back through readDisc for comparison. Recorder and manager both point into the rig and must
 * be destroyed before it.
 */
#pragma once
// A cable with an emulated flash, a fake clock, a private notification centre and a
// framework folder of the test's own, plus the helpers the end-to-end tests build their
// oracles with (written here, independently of the library's own helpers).

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cable/emulated_cable.hpp"
#include "platform/cable/emulated_flash.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/notification_center.hpp"
#include "updatelib/device_manager.hpp"

namespace updtest {

using Bytes = std::vector<uint8_t>;
using Table = std::array<uint8_t, 512>;

inline void setBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Stores the sum of bytes 0 to 508 in the last three bytes, highest first. The largest sum, 509 *
// 255 = 129,795, fits easily. It has to be the last step, since any later change to the table
// makes the checksum wrong.
inline void sealTable(uint8_t* t) {
    uint32_t sum = 0;
    for (int i = 0; i < 509; ++i) sum += t[i];
    t[509] = uint8_t(sum >> 16), t[510] = uint8_t(sum >> 8), t[511] = uint8_t(sum);
}

// An init table with the given (type, size in sectors) entries and total size.
inline Table initTable(std::vector<std::pair<uint8_t, uint32_t>> luns, uint32_t totalSectors, char serialTag = 'A') {
    Table t{};
    // Bytes that no field covers get varied values, so code that changes or drops them shows up in
    // a comparison.
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 13 + 1);
    // The tag is the first letter and 'A' gives A to Q; the remainder changes nothing for 17
    // letters. The byte after each letter is zero.
    for (size_t i = 0; i < 17; ++i) t[61 + 2 * i] = uint8_t(serialTag + (i % 20)), t[62 + 2 * i] = 0;
    setBe32(&t[255], totalSectors);
    // Clears eight entries of 13 bytes, 271 to 374, or the fill above would read as entry types.
    // Callers should therefore pass at most eight entries.
    for (size_t i = 0; i < 8; ++i) std::fill_n(&t[271 + 13 * i], 13, 0);
    for (size_t i = 0; i < luns.size(); ++i) {
        t[271 + 13 * i] = luns[i].first;
        setBe32(&t[271 + 13 * i + 5], luns[i].second);
    }
    // The block size; with 0 here the removable block count would come out as 0.
    setBe32(&t[397], 512);
    sealTable(t.data());
    return t;
}

// The same seed gives the same bytes on every run, and a shorter result is the start of a longer
// one. Unsigned arithmetic wraps by definition, and bits 16 to 23 are used because the low bits of
// such a generator repeat after short periods.
inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 16);
    }
    return b;
}

inline std::array<uint8_t, 64> chipInfo(uint32_t fwVersion, const char* date = "090101") {
    std::array<uint8_t, 64> info{};
    info[2] = 0x73, info[3] = 0x51, info[5] = 0x02;
    // Copies exactly six characters into bytes 6 to 11, without a terminator, so date must have at
    // least six.
    std::memcpy(info.data() + 6, date, 6);
    setBe32(info.data() + 29, fwVersion);
    return info;
}

struct Note {
    std::string name;
    std::string object;
    // Stays -1 when a notification carries no progress, which keeps it apart from a real 0.
    int progress = -1;
    std::string device;
};

// Records the burner notifications in order; waits are bounded in real time.
class Recorder {
public:
    explicit Recorder(plat::NotificationCenter& c) : center_(c) {
        // Registered in the constructor body, when the mutex and the list already exist, because a
        // notification may arrive from another thread at once.
        id_ = c.addObserver("", "", [this](const plat::Notification& n) {
            Note note{n.name, n.object, -1, ""};
            if (auto* p = n.userInfo.count("progressValue") ? &n.userInfo.at("progressValue") : nullptr) note.progress = int(p->asInt().value_or(-1));
            if (n.userInfo.count("deviceID")) note.device = n.userInfo.at("deviceID").asString().value_or("");
            std::function<void(const Note&)> hook;
            {
                std::lock_guard lock(mutex_);
                notes_.push_back(note);
                hook = hook_;
            }
            cv_.notify_all();
            // Called on a copy and after the lock is released, so a hook may itself call notes,
            // count or setHook, which take the same mutex.
            if (hook) hook(note);
        });
    }
    // The observer holds this, so it has to be gone before the members are.
    ~Recorder() { center_.removeObserver(id_); }
    // Looks at everything recorded so far: a name already seen returns true at once, even if it
    // was waited for before. False means the limit passed.
    bool waitFor(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            return std::any_of(notes_.begin(), notes_.end(), [&](const Note& n) { return n.name == name; });
        });
    }
    // Returns a copy, which lets callers walk through it while other threads go on posting.
    std::vector<Note> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // The update notifications, in order (device notifications left out).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& n : notes()) {
            if (n.object == "com.qor.UT.Burner") out.push_back(n.name);
        }
        return out;
    }
    std::vector<int> progress(const std::string& name) const {
        std::vector<int> out;
        for (const auto& n : notes()) {
            // One value for each notification of that name, with -1 for those without progress.
            if (n.name == name) out.push_back(n.progress);
        }
        return out;
    }
    // Counts by name whatever the object is, so device notifications are included, unlike in
    // names.
    size_t count(const std::string& name) const {
        const auto all = notes();
        return size_t(std::count_if(all.begin(), all.end(), [&](const Note& n) { return n.name == name; }));
    }
    // Runs on the posting thread (an update thread) after each notification.
    void setHook(std::function<void(const Note&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    plat::NotificationCenter& center_;
    plat::NotificationCenter::ObserverId id_ = 0;
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Note> notes_;
    std::function<void(const Note&)> hook_;
};

// One cable (end 0 is this computer) with the flash attached, and a framework folder.
class FlashRig {
public:
    explicit FlashRig(plat::cable::FlashConfig config) {
        plat::cable::CableConfig cc;
        cc.clock = &clock;
        cable = std::make_shared<plat::cable::EmulatedCable>(cc);
        flash = std::make_shared<plat::cable::EmulatedFlash>(std::move(config));
        cable->attachFlash(flash);
        // Names the folder after the running test, "Suite.Name", so tests do not share one. gtest
        // has no current test outside a test, so a rig can only be built inside one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(UPDATELIB_TEST_ROOT) / (std::string(info->test_suite_name()) + "." + info->name());
        // Clears what an earlier run left behind.
        std::filesystem::remove_all(folder);
        // Creates the framework folder as well, which the Info.plist written next needs.
        std::filesystem::create_directories(resources());
        std::ofstream(folder / "7351DUVAZ.framework" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>idVendors</key><array><integer>" << plat::kDefaultCableVendorId << "</integer></array>"
            << "<key>idProducts</key><array><integer>" << plat::kDefaultCableProductId << "</integer></array>"
            << "</dict></plist>\n";
    }

    std::filesystem::path resources() const { return folder / "7351DUVAZ.framework" / "Resources"; }

    void putResource(const std::string& name, const Bytes& bytes) const {
        std::ofstream(resources() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::string putImage(const Bytes& bytes, const std::string& name = "image.iso") const {
        const auto p = folder / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }

    // Each call makes a new manager with its own discovery on the same cable. It keeps pointers to
    // the rig's clock and centre.
    std::unique_ptr<qorupdate::QorDeviceManager> manager() {
        qorupdate::ManagerOptions o;
        o.discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0);
        o.clock = &clock;
        o.center = &center;
        o.libraryFolder = folder;
        return qorupdate::QorDeviceManager::create(o);
    }

    // Reads the disc through the emulated drive, as a host would after power-on.
    Bytes readDisc(size_t blocks) {
        plat::cable::EmulatedCableDiscovery d(cable, 0);
        auto devs = d.enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
        if (!devs || devs->empty()) return {};
        auto ch = d.openExclusive(devs->front());
        if (!ch) return {};
        Bytes out(blocks * 2048);
        for (size_t b = 0; b < blocks; b += 16) {
            // The last read may be shorter: 20 blocks are read as 16 and then 4. With 16 at most,
            // the count fits in the low length byte.
            const uint16_t n = uint16_t(std::min<size_t>(16, blocks - b));
            plat::ScsiCdb cdb{0x28, 0, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b), 0, 0, uint8_t(n)};
            auto o = (*ch)->execute(cdb, plat::ScsiDirection::In, std::span<uint8_t>(out).subspan(b * 2048, n * 2048u),
                                    std::chrono::seconds(10));
            if (!o.completedGood()) return {};
        }
        return out;
    }

    size_t commandsLogged() const { return flash->commandLog().size(); }

    // Matches the first command byte and, unless sub is negative, the second as well.
    size_t countCommands(uint8_t op, int sub = -1) const {
        size_t n = 0;
        for (const auto& r : flash->commandLog()) {
            if (r.cdb[0] == op && (sub < 0 || r.cdb[1] == sub)) ++n;
        }
        return n;
    }

    // The clock and the centre come first so that they outlive the cable, which is given a pointer
    // to the clock.
    plat::FakeClock clock;
    plat::NotificationCenter center;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::shared_ptr<plat::cable::EmulatedFlash> flash;
    std::filesystem::path folder;
};

}  // namespace updtest
