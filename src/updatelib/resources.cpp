/*
 * Finds and reads files of a resource folder and packs the SRAM code files into one archive. The
 * usual path goes from a chip size to a name fragment, from there to a matching file, and then to
 * its bytes under a size limit. A missing folder or file gives an empty optional or false in these
 * lookups, so callers have to test each result.
 */
#include "updatelib/resources.hpp"

#include <fstream>

#include "platform/core/plist.hpp"

namespace qorupdate {

std::optional<std::filesystem::path> findResource(const std::filesystem::path& folder, const std::string& fragment,
                                                  const std::string& ext) {
    std::error_code ec;
    std::optional<std::filesystem::path> best;
    const std::string suffix = "." + ext;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first because the subtraction after it would wrap for a name
        // shorter than the suffix; it also drops a name that is nothing but the suffix.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        if (name.find(fragment) == std::string::npos) continue;
        if (!it->is_regular_file(ec)) continue;
        if (!best || name < best->filename().string()) best = it->path();
    }
    return best;
}

std::optional<std::vector<uint8_t>> readResource(const std::filesystem::path& file, size_t limit) {
    // Opening at the end makes tellg give the size, so the limit is checked before memory is
    // taken. An empty file yields an empty vector, not nullopt, and callers that need content test
    // for that.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > limit) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return std::nullopt;
    // A file that grew since its size was taken is refused rather than cut.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> copyResToBuffer(const std::filesystem::path& folder, const std::string& name,
                                                    const std::string& ext, size_t limit) {
    // A slash in either part could lead the joined path out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || ext.find('/') != std::string::npos) return std::nullopt;
    return readResource(folder / (name + "." + ext), limit);
}

uint32_t versionFromName(const std::string& name) {
    const size_t a = name.find('_');
    if (a == std::string::npos) return 0;
    uint64_t v = 0;
    // The bound on v stops the loop after at most nine significant digits, so the largest result,
    // 999,999,999, still fits 32 bits.
    for (size_t i = a + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && v < 100000000; ++i) v = v * 10 + (name[i] - '0');
    return uint32_t(v);
}

std::string norResourceName(uint32_t kb) {
    switch (kb) {
        case 512: return "N50S01";
        case 1024: return "N10S01";
        case 2048: return "N20S01";
        case 4096: return "N40S01";
        case 8192: return "N80S01";
        case 16384: return "N00S01";
        default: return {};
    }
}

bool firmwareImageFileSeralize(const std::filesystem::path& resources) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::directory_iterator(resources, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ".N71" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // The paths are gathered before anything is read or removed, so the folder does not change
    // while it is being listed.
    if (ec || files.empty()) return false;
    plat::plist::Dict archive;
    for (const auto& f : files) {
        auto bytes = readResource(f, 1u << 20);
        if (!bytes) return false;
        archive[f.filename().string()] = plat::plist::Data(std::move(*bytes));
    }
    if (!plat::plist::writeFile(resources / kFirmwareArchiveName, plat::plist::Value(std::move(archive)))) return false;
    // Errors here are ignored: the archive is already written, so the result stays true even if a
    // single file remains.
    for (const auto& f : files) std::filesystem::remove(f, ec);
    return true;
}

std::optional<std::map<std::string, std::vector<uint8_t>>> readFirmwareImageArchive(const std::filesystem::path& archive) {
    auto root = plat::plist::readFile(archive);
    if (!root) return std::nullopt;
    const auto* dict = root->get<plat::plist::Dict>();
    if (!dict) return std::nullopt;
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& [name, value] : *dict) {
        const auto* data = value.get<plat::plist::Data>();
        // One entry of another type rejects the whole archive, so a partial map is never returned.
        if (!data) return std::nullopt;
        out[name] = *data;
    }
    return out;
}

}  // namespace qorupdate
