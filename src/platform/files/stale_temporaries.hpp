#pragma once
// Removal of the temporaries that writers of this project left behind when their process
// died: a hidden ".<name>.tmp<12 hex digits>" (a safe write's data, see safe_writer.hpp) or
// ".<name>.lnk<12 hex digits>" (a link being placed). Where the data of a write live in an
// unnamed file nothing is left by a crash; this cleans up after crashes on file systems
// without unnamed files, and after writers of earlier versions.
//
// An entry is removed only when all of these hold:
//   - its name has exactly that pattern (a regular file for ".tmp", a link for ".lnk"),
//   - it belongs to this user,
//   - no running process of this user has it open (looked up in /proc/<pid>/fd),
//   - it has not been changed for `minimumAge` (a writer that closed its temporary an
//     instant before renaming it is not robbed).
// Anything else, including a name that matches but holds someone else's file, is left alone.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace plat::files {

// True for ".<name>.tmp<12 hex digits>" and ".<name>.lnk<12 hex digits>".
bool isProjectTemporaryName(std::string_view name);

// Removes the stale temporaries of `folder` (rules above); answers how many it removed.
size_t removeStaleTemporaries(const std::filesystem::path& folder,
                              std::chrono::seconds minimumAge = std::chrono::seconds(2));

// Sweeps each folder once: a receiver writes many files into one folder, and a temporary
// that goes stale later belongs to a writer that was alive at the first sweep. Thread-safe.
class StaleTemporarySweep {
public:
    explicit StaleTemporarySweep(std::chrono::seconds minimumAge = std::chrono::seconds(2)) : minimumAge_(minimumAge) {}
    // Sweeps `folder` unless it was swept already.
    void beforeWritingInto(const std::filesystem::path& folder);
    size_t removed() const;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> swept_;
    std::chrono::seconds minimumAge_;
    size_t removed_ = 0;
};

}  // namespace plat::files
