/*
 * Keeps text values in a flat dictionary: each key's full path maps to its own dictionary of
 * values, and a parent key is a separate entry, not a container. An operation loads the hive into
 * a local copy and searches or edits that copy; a change then saves the whole copy back. mutex_ is
 * held from load to save, so calls on one object cannot overwrite each other's edits. An error
 * found before the save leaves the file as it was.
 */
#include "platform/w32/registry.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/core/atomic_file.hpp"
#include "platform/core/plist.hpp"
#include "platform/core/win_error.hpp"

namespace plat::w32 {

namespace {

// ERROR_BADDB: a hive file that cannot be parsed is reported, never overwritten.
constexpr int kCorruptHive = 1009;

using plist::Dict;
using plist::Value;

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    // Equal sizes let one index run over both names.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// "Software\Qor" -> {"Software", "Qor"}; empty paths and empty components are refused.
Result<std::vector<std::string>> splitKey(std::string_view key) {
    std::vector<std::string> parts;
    if (key.empty()) return Error{regerr::kInvalidParameter, "empty registry key"};
    size_t start = 0;
    while (true) {
        size_t sep = key.find('\\', start);
        std::string_view part = key.substr(start, sep == std::string_view::npos ? key.size() - start : sep - start);
        // This also refuses a leading, doubled or trailing separator: "Software\" ends in an empty
        // part.
        if (part.empty()) return Error{regerr::kInvalidParameter, "malformed registry key"};
        parts.emplace_back(part);
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return parts;
}

std::string joinKey(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back('\\');
        out += parts[i];
    }
    return out;
}

// The hive is a dictionary from full key paths (as first created) to dictionaries of text values.
Result<Dict> loadHive(const std::filesystem::path& file) {
    std::error_code ec;
    // No file yet counts as an empty hive, so a first read reports a missing key and a first write
    // starts from nothing.
    if (!std::filesystem::exists(file, ec)) return Dict{};
    auto parsed = plist::readFile(file);
    if (!parsed) return Error{kCorruptHive, "registry file unreadable: " + parsed.error().message};
    const Dict* root = parsed->get<Dict>();
    if (!root) return Error{kCorruptHive, "registry file is not a dictionary"};
    // Checked once here, so later code can use get<Dict>() on a key's entry without testing for
    // null.
    for (const auto& [name, values] : *root)
        if (!values.is<Dict>()) return Error{kCorruptHive, "registry key is not a dictionary"};
    return *root;
}

Result<void> saveHive(const std::filesystem::path& file, const Dict& hive) {
    auto written = plat::writeFileAtomic(file, plist::toXml(Value(hive)), 0600);
    // The write's error code is taken as an errno and mapped, so callers see Windows numbers only.
    if (!written) return Error{windowsErrorFromErrno(written.error().code), written.error().message};
    return {};
}

// Scans the entries with sameName, so "software\qor" finds a key stored as "Software\Qor"; end()
// means there is none.
Dict::iterator findKey(Dict& hive, std::string_view path) {
    for (auto it = hive.begin(); it != hive.end(); ++it)
        if (sameName(it->first, path)) return it;
    return hive.end();
}

// Creates every missing key along `parts`, reusing the spelling of keys that exist.
Dict& ensureKey(Dict& hive, const std::vector<std::string>& parts) {
    // `parts` must hold at least one name, or node would still be null at the return; splitKey
    // guarantees that. The returned reference points into `hive` and must not outlive it.
    std::string path;
    Dict* node = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string wanted = path.empty() ? parts[i] : path + "\\" + parts[i];
        auto it = findKey(hive, wanted);
        if (it == hive.end()) it = hive.emplace(wanted, Value(Dict{})).first;
        // Going on from the stored spelling keeps children under their parent: with "Software"
        // present, {"software", "Qor"} adds "Software\Qor", not "software\Qor".
        path = it->first;
        node = it->second.get<Dict>();
    }
    return *node;
}

Dict::iterator findValue(Dict& values, std::string_view name) {
    for (auto it = values.begin(); it != values.end(); ++it)
        if (sameName(it->first, name)) return it;
    return values.end();
}

// The values of an existing key, or why there are none.
Result<Dict*> existingKey(Dict& hive, std::string_view key) {
    auto parts = splitKey(key);
    if (!parts) return parts.error();
    auto it = findKey(hive, joinKey(*parts, parts->size()));
    if (it == hive.end()) return Error{regerr::kNotFound, "registry key not found"};
    return it->second.get<Dict>();
}

// Erasing a value needs both its dictionary and its position. Both point into the loaded hive, so
// a slot is good only while that hive lives.
struct ValueSlot {
    Dict* values;
    Dict::iterator it;
};

Result<ValueSlot> existingValue(Dict& hive, std::string_view key, std::string_view value) {
    auto values = existingKey(hive, key);
    if (!values) return values.error();
    auto it = findValue(**values, value);
    if (it == (*values)->end()) return Error{regerr::kNotFound, "registry value not found"};
    return ValueSlot{*values, it};
}

}  // namespace

Registry::Registry(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / "w32-registry.plist") {}

std::filesystem::path Registry::defaultFolder() {
    // Only absolute paths count; an empty or relative setting falls through to the next choice,
    // and at last to the temporary folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".config";
    return std::filesystem::temp_directory_path();
}

Result<void> Registry::createKey(std::string_view key) {
    auto parts = splitKey(key);
    if (!parts) return parts.error();
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    if (!hive) return hive.error();
    // ensureKey only ever adds entries, so an unchanged count means that nothing was created.
    const size_t before = hive->size();
    ensureKey(*hive, *parts);
    if (hive->size() == before) return {};  // already there: nothing to write
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    return saveHive(file_, *hive);
}

// A malformed key or an unreadable hive also gives false, so callers cannot tell these from a
// missing key.
bool Registry::keyExists(std::string_view key) const {
    auto parts = splitKey(key);
    if (!parts) return false;
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    return hive && findKey(*hive, joinKey(*parts, parts->size())) != hive->end();
}

Result<std::string> Registry::readText(std::string_view key, std::string_view value) const {
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    if (!hive) return hive.error();
    auto slot = existingValue(*hive, key, value);
    if (!slot) return slot.error();
    // A value of another type gives the same error number as a missing one; only the message
    // differs.
    if (const std::string* text = slot->it->second.get<std::string>()) return *text;
    return Error{regerr::kNotFound, "registry value is not text"};
}

Result<void> Registry::writeText(std::string_view key, std::string_view value, std::string_view text) {
    auto parts = splitKey(key);
    if (!parts) return parts.error();
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    if (!hive) return hive.error();
    Dict& values = ensureKey(*hive, *parts);
    // A value that exists under another letter case is replaced in place and keeps the spelling of
    // its name.
    auto it = findValue(values, value);
    if (it != values.end())
        it->second = Value(std::string(text));
    else
        values.emplace(std::string(value), Value(std::string(text)));
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    return saveHive(file_, *hive);
}

Result<void> Registry::deleteValue(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    if (!hive) return hive.error();
    auto slot = existingValue(*hive, key, value);
    if (!slot) return slot.error();
    // The key itself stays, even when this was its last value.
    slot->values->erase(slot->it);
    return saveHive(file_, *hive);
}

Result<void> Registry::deleteKey(std::string_view key) {
    auto parts = splitKey(key);
    if (!parts) return parts.error();
    const std::string path = joinKey(*parts, parts->size());
    std::lock_guard lock(mutex_);
    auto hive = loadHive(file_);
    if (!hive) return hive.error();
    bool found = false;
    for (auto it = hive->begin(); it != hive->end();) {
        const std::string& name = it->first;
        // The separator test keeps siblings out: deleting "Software\Qor" takes
        // "Software\Qor\Ferrulet" along but leaves "Software\Qorum".
        bool below = name.size() > path.size() && name[path.size()] == '\\' &&
                     sameName(std::string_view(name).substr(0, path.size()), path);
        if (sameName(name, path) || below) {
            // Recorded before the erase, because `name` refers into the entry that is about to go.
            found = found || sameName(name, path);
            it = hive->erase(it);
        } else {
            ++it;
        }
    }
    // Entries below the key may already be gone from the local copy, but returning without a save
    // leaves the file unchanged.
    if (!found) return Error{regerr::kNotFound, "registry key not found"};
    return saveHive(file_, *hive);
}

}  // namespace plat::w32
