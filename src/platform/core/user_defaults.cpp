/*
 * Keeps a domain's settings in memory as two layers, with stored values over registered defaults.
 * Construction fixes the file path, moves a legacy file into place if there is one, and loads the
 * dictionary. The typed readers go through object, which searches both layers under the mutex and
 * returns a copy. Changes by set and remove reach the disk only when synchronize is called.
 */
#include "platform/core/user_defaults.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/core/log.hpp"

namespace plat {

std::filesystem::path UserDefaults::legacyConfigDirectory() {
    // A relative or empty value is passed over, here and for HOME, so the result does not depend
    // on the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".config";
    return "/tmp";
}

std::filesystem::path UserDefaults::configDirectory() { return legacyConfigDirectory() / "linkdesk"; }

UserDefaults::UserDefaults(std::string domain, std::optional<std::filesystem::path> dir)
    : path_((dir ? *dir : configDirectory()) / (domain + ".plist")) {
    // An explicit folder skips the legacy move. path_ is already set at this point, which
    // adoptLegacyFile relies on.
    load(dir ? path_ : adoptLegacyFile(legacyConfigDirectory() / (domain + ".plist")));
}

std::filesystem::path UserDefaults::adoptLegacyFile(const std::filesystem::path& legacy) {
    std::error_code ec;
    // A file already at the new place wins, and the legacy one is then left untouched.
    if (std::filesystem::exists(path_, ec) || !std::filesystem::is_regular_file(legacy, ec)) return path_;
    std::filesystem::create_directories(path_.parent_path(), ec);
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    // A rename keeps one copy only, so the old file is read once and never again.
    std::filesystem::rename(legacy, path_, ec);
    if (ec) {
        // Read the old file this time; the next write lands in the new folder.
        logf("Defaults file %s could not be moved to %s: %s", legacy.c_str(), path_.c_str(), ec.message().c_str());
        return legacy;
    }
    logf("Defaults file %s moved to %s", legacy.c_str(), path_.c_str());
    return path_;
}

void UserDefaults::load(const std::filesystem::path& from) {
    std::error_code ec;
    // With no file yet, the stored layer stays empty and the registered defaults answer.
    if (!std::filesystem::exists(from, ec)) return;
    auto parsed = plist::readFile(from);
    // A file that parses but has something other than a dictionary at its root is treated as
    // unreadable too.
    if (parsed && parsed->is<plist::Dict>()) {
        stored_ = std::move(*parsed->get<plist::Dict>());
        return;
    }
    // Keep the bad file for inspection and start from the registered defaults.
    auto aside = from;
    aside += ".corrupt";
    std::filesystem::rename(from, aside, ec);
    // Recorded only when the rename worked, so setAside() does not name a file that was never
    // moved.
    if (!ec) setAside_ = aside;
    logf("Defaults file %s is unreadable; using registered defaults", from.c_str());
}

void UserDefaults::registerDefaults(const plist::Dict& defaults) {
    std::lock_guard guard(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

std::optional<plist::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard guard(mutex_);
    // The stored layer is searched first, so registering a default does not hide a value the user
    // has set, whatever the order of the calls.
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::string UserDefaults::string(const std::string& key, const std::string& fallback) const {
    auto v = object(key);
    auto s = v ? v->asString() : std::nullopt;
    return s ? *s : fallback;
}

int64_t UserDefaults::integer(const std::string& key, int64_t fallback) const {
    auto v = object(key);
    // The layer is chosen before the conversion: a stored value that asInt cannot convert gives
    // the fallback, not the registered default. The other typed readers work the same way.
    auto i = v ? v->asInt() : std::nullopt;
    return i ? *i : fallback;
}

double UserDefaults::real(const std::string& key, double fallback) const {
    auto v = object(key);
    auto d = v ? v->asReal() : std::nullopt;
    return d ? *d : fallback;
}

bool UserDefaults::boolean(const std::string& key, bool fallback) const {
    auto v = object(key);
    auto b = v ? v->asBool() : std::nullopt;
    return b ? *b : fallback;
}

void UserDefaults::set(const std::string& key, plist::Value value) {
    std::lock_guard guard(mutex_);
    stored_.insert_or_assign(key, std::move(value));
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard guard(mutex_);
    // Only the stored value goes; a registered default for the key shows through again.
    stored_.erase(key);
}

Result<void> UserDefaults::synchronize() {
    plist::Value snapshot;
    {
        std::lock_guard guard(mutex_);
        // Copied under the lock and written after it is released, so slow disk work does not hold
        // up readers and writers on other threads.
        snapshot = plist::Value(stored_);
    }
    std::error_code ec;
    // The error code is not examined; the caller's result comes from writeFile alone.
    std::filesystem::create_directories(path_.parent_path(), ec);
    return plist::writeFile(path_, snapshot);
}

std::optional<std::filesystem::path> UserDefaults::setAside() const {
    std::lock_guard guard(mutex_);
    return setAside_;
}

}  // namespace plat
