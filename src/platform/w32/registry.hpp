#pragma once
// The current user's registry hive (HKEY_CURRENT_USER) as the archive library uses it:
// keys holding text values, kept in one property-list file.
//
// Key paths are relative to the hive and use "\" between names ("Software\Qor\Ferrulet").
// Key and value names compare without regard to ASCII letter case; a key keeps the
// spelling it was created with.
//
// Every call reads the file afresh and every change is written to a temporary sibling and
// renamed into place (mode 0600), so two objects, or two processes, on the same file see
// each other's changes and a crash never leaves a half-written hive. Calls on one object
// are serialised by an internal lock; there is no process-wide instance: the owning
// context creates one.
//
// Failures carry Windows error numbers: 2 (file not found) for a missing key or value,
// 87 (invalid parameter) for an empty or malformed name, else the mapped errno of the
// failed file operation.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace plat::w32 {

namespace regerr {
inline constexpr int kNotFound = 2;
inline constexpr int kInvalidParameter = 87;
}  // namespace regerr

class Registry {
public:
    // The hive lives in `folder`/"w32-registry.plist"; the folder is created when missing.
    explicit Registry(std::filesystem::path folder);

    // $XDG_CONFIG_HOME, else $HOME/.config.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& file() const { return file_; }

    // RegCreateKeyEx: creates the key and any missing parents; an existing key is no error.
    Result<void> createKey(std::string_view key);
    // RegOpenKeyEx: true when the key exists.
    bool keyExists(std::string_view key) const;
    // RegQueryValueEx on a text value.
    Result<std::string> readText(std::string_view key, std::string_view value) const;
    // RegSetValueEx with a text value; creates the key (and its parents) when missing.
    Result<void> writeText(std::string_view key, std::string_view value, std::string_view text);
    // RegDeleteValue: a missing value or key gives kNotFound.
    Result<void> deleteValue(std::string_view key, std::string_view value);
    // Deletes the key with its values and every key below it; a missing key gives kNotFound.
    Result<void> deleteKey(std::string_view key);

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace plat::w32
