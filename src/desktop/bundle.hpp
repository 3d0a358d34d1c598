#pragma once
// Bundles on this system: "Name.app" is a folder holding the program (named by its
// CFBundleExecutable), its Info.plist, and "PlugIns" for the helper bundles it starts.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/plist.hpp"

namespace macsorvel {

struct Bundle {
    std::filesystem::path dir;
    plat::plist::Dict info;

    // The bundle at `dir`; nullopt when it has no readable Info.plist.
    static std::optional<Bundle> open(const std::filesystem::path& dir);
    // The bundle that holds the running program (the folder of /proc/self/exe).
    static std::optional<Bundle> main();

    std::string string(const std::string& key) const;
    std::optional<int64_t> integer(const std::string& key) const;
    bool boolean(const std::string& key) const;

    std::filesystem::path executablePath() const;   // dir / CFBundleExecutable
    std::filesystem::path plugInsPath() const { return dir / "PlugIns"; }
};

}  // namespace macsorvel
