#pragma once
// User defaults: one property-list file per domain in "$XDG_CONFIG_HOME/linkdesk" (else
// ~/.config/linkdesk), read at construction and written by atomic rename. A file left directly
// in the configuration folder by an older version is moved into that folder the first time
// its domain is opened. Registered defaults answer for keys
// the file lacks; a file that does not parse is set aside and the registered defaults apply.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/plist.hpp"

namespace plat {

class UserDefaults {
public:
    // `domain` names the file ("<domain>.plist"); `dir` defaults to configDirectory().
    explicit UserDefaults(std::string domain, std::optional<std::filesystem::path> dir = std::nullopt);

    // "$XDG_CONFIG_HOME/linkdesk", else "~/.config/linkdesk".
    static std::filesystem::path configDirectory();
    // "$XDG_CONFIG_HOME", else "~/.config": where older versions kept the files.
    static std::filesystem::path legacyConfigDirectory();

    void registerDefaults(const plist::Dict& defaults);

    std::optional<plist::Value> object(const std::string& key) const;
    std::string string(const std::string& key, const std::string& fallback = {}) const;
    int64_t integer(const std::string& key, int64_t fallback = 0) const;
    double real(const std::string& key, double fallback = 0.0) const;
    bool boolean(const std::string& key, bool fallback = false) const;

    void set(const std::string& key, plist::Value value);
    void remove(const std::string& key);

    // Writes the stored values (not the registered ones) to the file.
    Result<void> synchronize();

    const std::filesystem::path& path() const { return path_; }
    // Where a corrupt file was moved at load, if it was.
    std::optional<std::filesystem::path> setAside() const;

private:
    void load(const std::filesystem::path& from);
    // Moves an older version's file into place; returns the file to read.
    std::filesystem::path adoptLegacyFile(const std::filesystem::path& legacy);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    plist::Dict stored_;
    plist::Dict registered_;
    std::optional<std::filesystem::path> setAside_;
};

}  // namespace plat
