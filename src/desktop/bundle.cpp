/*
 * Loads a bundle's Info.plist into memory once and answers typed questions from that copy, so
 * later changes to the file are not seen.
 */
#include "desktop/bundle.hpp"

#include <system_error>

namespace macsorvel {

std::optional<Bundle> Bundle::open(const std::filesystem::path& dir) {
    auto value = plat::plist::readFile(dir / "Info.plist");
    if (!value) return std::nullopt;
    // A plist may have another type at its root; only a dictionary makes a bundle.
    const auto* dict = value->get<plat::plist::Dict>();
    if (!dict) return std::nullopt;
    return Bundle{dir, *dict};
}

std::optional<Bundle> Bundle::main() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return open(exe.parent_path());
}

// A missing key and a value that is not text both give an empty string, so callers cannot tell
// them apart.
std::string Bundle::string(const std::string& key) const {
    auto it = info.find(key);
    if (it == info.end()) return {};
    return it->second.asString().value_or(std::string{});
}

std::optional<int64_t> Bundle::integer(const std::string& key) const {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second.asInt();
}

// Absent or not a boolean reads as false.
bool Bundle::boolean(const std::string& key) const {
    auto it = info.find(key);
    if (it == info.end()) return false;
    return it->second.asBool().value_or(false);
}

std::filesystem::path Bundle::executablePath() const { return dir / string("CFBundleExecutable"); }

}  // namespace macsorvel
