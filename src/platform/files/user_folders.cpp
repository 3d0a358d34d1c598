/*
 * Finds a standard folder by scanning the user-dirs file for its key and taking the first usable
 * absolute value. A file that cannot be opened yields no lines, so the search ends at the fallback
 * name.
 */
#include "platform/files/user_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace plat::files {

namespace fs = std::filesystem;

std::optional<fs::path> userFolder(UserFolder which) {
    struct Names {
        const char* key;
        const char* fallback;
    };
    static constexpr Names kNames[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},
        {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_MUSIC_DIR", "Music"},
        {"XDG_PICTURES_DIR", "Pictures"},
    };
    // The enumerator's value is the index, so the rows must keep the order of UserFolder.
    const Names& names = kNames[static_cast<int>(which)];
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path dirs = (config && *config ? fs::path(config) : fs::path(home) / ".config") / "user-dirs.dirs";
    // Lines read KEY="value"; the value may begin with $HOME.
    std::ifstream in(dirs);
    const std::string prefix = std::string(names.key) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        // The length test keeps a line that ends at its opening quote from passing as a closed
        // value.
        if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // "$HOME/Docs" loses five characters and becomes "/home/u/Docs".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return fs::path(home) / names.fallback;
}

}  // namespace plat::files
