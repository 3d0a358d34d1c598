// The store archive as the engine opens it: the header, the walk over the counted entries,
// and every block of every entry when testing. Input: the archive file (password "pw").
// Only reading calls are made; nothing may be written to an archive the walk refuses.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/engine.hpp"
#include "fuzz_support.hpp"

namespace {

packvault::Engine& engine() {
    static packvault::Engine* e = [] {
        packvault::EngineOptions options;
        options.registryFolder = fuzz::scratchFolder() / "registry";
        options.threads = 1;
        return new packvault::Engine(options);
    }();
    return *e;
}

// Repair builds a sibling and renames it into place: the result must check clean.
void repairCopy(std::span<const uint8_t> bytes) {
    const std::filesystem::path copy = fuzz::scratchFolder() / "repair.qrz";
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    {
        FILE* f = std::fopen(copy.c_str(), "wb");
        if (!f) return;
        const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        std::fclose(f);
        if (!whole) return;
    }
    packvault::CheckCounts counts;
    if (engine().checkArchive(copy, /*repair=*/true, /*test=*/false, "pw", counts) != 0) return;
    packvault::CheckCounts after;
    FUZZ_CHECK(engine().checkArchive(copy, /*repair=*/false, /*test=*/false, "pw", after) == 0);
    FUZZ_CHECK(after.damaged == 0);
    std::string list;
    FUZZ_CHECK(engine().listFile(copy, list) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::span<const uint8_t> bytes(data, size);

    // The pure decoders on the same bytes.
    if (auto header = packvault::format::decodeHeader(bytes); header.ok()) {
        const auto rest = bytes.subspan(std::min(bytes.size(), header->size()));
        if (auto length = packvault::format::decodeEntryPrefix(rest); length.ok())
            FUZZ_CHECK(*length <= packvault::format::kMaxNameLength);
        if (auto entry = packvault::format::decodeEntry(rest, header->version); entry.ok())
            FUZZ_CHECK(packvault::format::entryHeaderSize(header->version, entry->name.size()) <= rest.size());
    }

    // The engine on the bytes as a file.
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);
    std::string list;
    (void)engine().listFile(path, list);
    packvault::CheckCounts counts;
    const bool checked = engine().checkArchive(path, /*repair=*/false, /*test=*/true, "pw", counts) == 0;
    if (checked) FUZZ_CHECK(counts.files + counts.folders <= counts.scanned);
    bool exists = false;
    (void)engine().checkFileExisted(path, "a", exists);
    uint64_t deleted = 0;
    (void)engine().deletedSize(path, deleted);
    // Reading calls leave the file as it was.
    struct stat st {};
    FUZZ_CHECK(::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size);
    ::close(fd);

    // Repair copies the archive through a buffer of several MB, which costs far more than the
    // walk; it runs only where there is something to repair, and there for one input length
    // in eight, so the walk keeps its pace.
    if (checked && (counts.damaged > 0 || counts.scanned != counts.headerCount) && size % 8 == 0)
        repairCopy(bytes);
    return 0;
}
