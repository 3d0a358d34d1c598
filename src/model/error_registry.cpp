/*
 * Collects transfer errors under registry keys and folds each of them into one record for the
 * application. The setters of an error write into a map from file key to detail dictionary, and
 * error() turns that map into a FoldedError. WLClientErrorHandler keeps such errors in a map
 * behind one mutex, while the base handler accepts calls and stores nothing. A writer that must
 * keep the details already present goes through updateError, because setError replaces the whole
 * entry.
 */
#include "model/error_registry.hpp"

namespace zem {

using plat::plist::Dict;
using plat::plist::Value;

// Tests whether a number is present, not its value: file 0 gives "0", and only nullopt gives the
// session-wide name.
std::string fileKeyName(const ErrorFileKey& key) {
    return key ? std::to_string(*key) : std::string(kMultiSessionErrorInformation);
}

void ZEMWLError::setCode(int64_t code, const ErrorFileKey& file) { info_[file][kErrorCodeKey] = code; }

int64_t ZEMWLError::codeForFile(const ErrorFileKey& file) const {
    const Value* v = infoWithKey(kErrorCodeKey, file);
    // A missing entry and a missing code both read as 0, so a caller cannot tell them from a
    // stored 0.
    return v ? v->asInt().value_or(0) : 0;
}

void ZEMWLError::setErrorMessage(std::string message, const ErrorFileKey& file) {
    info_[file][kErrorDescriptionKey] = std::move(message);
}

std::optional<std::string> ZEMWLError::errorMessageForFile(const ErrorFileKey& file) const {
    const Value* v = infoWithKey(kErrorDescriptionKey, file);
    return v ? v->asString() : std::nullopt;
}

void ZEMWLError::setInfo(Value value, const std::string& key, const ErrorFileKey& file) {
    info_[file][key] = std::move(value);
}

// Uses find, not operator[], so that asking never creates an entry and so changes errorCount() or
// the folded form. The pointer leads into info_ and must not outlive this object.
const Value* ZEMWLError::infoWithKey(const std::string& key, const ErrorFileKey& file) const {
    auto entry = info_.find(file);
    if (entry == info_.end()) return nullptr;
    auto it = entry->second.find(key);
    return it == entry->second.end() ? nullptr : &it->second;
}

std::optional<FoldedError> ZEMWLError::error() const {
    if (info_.empty()) return std::nullopt;
    FoldedError folded;
    folded.domain = domain_;
    if (info_.size() == 1) {
        const auto& [file, details] = *info_.begin();
        folded.code = codeForFile(file);
        folded.userInfo = details;
        // Written after the details are copied, so it replaces a detail stored under the same key.
        folded.userInfo[kErrorIdKey] = file ? Value(*file) : Value(kMultiSessionErrorInformation);
        return folded;
    }
    folded.code = kSeveralFilesErrorCode;
    // Entries for files 3 and 4 become the keys "3" and "4", each holding its own dictionary.
    for (const auto& [file, details] : info_) folded.userInfo[fileKeyName(file)] = details;
    return folded;
}

std::string ZEMWLError::description() const {
    std::string out = "[ZEMWLError]" + domain_ + ",{";
    for (const auto& [file, details] : info_) {
        out += fileKeyName(file) + "={";
        for (const auto& [key, value] : details) {
            out += key + "=";
            // A value that is neither text nor an integer leaves just "key=;".
            if (auto s = value.asString()) out += *s;
            else if (auto n = value.asInt()) out += std::to_string(*n);
            out += ";";
        }
        out += "};";
    }
    return out + "}";
}

std::optional<std::string> ZEMWLErrorHandler::stringForErrorCode(unsigned) const { return std::nullopt; }
std::optional<ZEMWLError> ZEMWLErrorHandler::errorForKey(const ErrorRegistryKey&) const { return std::nullopt; }
std::vector<FoldedError> ZEMWLErrorHandler::errors() const { return {}; }
void ZEMWLErrorHandler::setError(ZEMWLError, const ErrorRegistryKey&) {}
void ZEMWLErrorHandler::removeErrorForKey(const ErrorRegistryKey&) {}
void ZEMWLErrorHandler::clearAllError() {}

std::optional<std::string> WLClientErrorHandler::stringForErrorCode(unsigned) const { return std::nullopt; }

std::optional<ZEMWLError> WLClientErrorHandler::errorForKey(const ErrorRegistryKey& key) const {
    std::lock_guard guard(mutex_);
    auto it = errors_.find(key);
    if (it == errors_.end()) return std::nullopt;
    return it->second;
}

std::vector<FoldedError> WLClientErrorHandler::errors() const {
    std::lock_guard guard(mutex_);
    std::vector<FoldedError> out;
    // An entry without details folds to nothing and is left out, so the result can be shorter than
    // errors_.
    for (const auto& [key, error] : errors_)
        if (auto folded = error.error()) out.push_back(std::move(*folded));
    return out;
}

void WLClientErrorHandler::setError(ZEMWLError error, const ErrorRegistryKey& key) {
    std::lock_guard guard(mutex_);
    errors_.insert_or_assign(key, std::move(error));
}

void WLClientErrorHandler::removeErrorForKey(const ErrorRegistryKey& key) {
    std::lock_guard guard(mutex_);
    errors_.erase(key);
}

void WLClientErrorHandler::clearAllError() {
    std::lock_guard guard(mutex_);
    errors_.clear();
}

void WLClientErrorHandler::updateError(const ErrorRegistryKey& key, const std::string& domain,
                                       const std::function<void(ZEMWLError&)>& change) {
    std::lock_guard guard(mutex_);
    // The domain counts only when the entry is created; an existing entry keeps the one it has.
    auto it = errors_.try_emplace(key, domain).first;
    // Runs with the mutex held. The mutex is not recursive, so the callback must not call this
    // handler.
    change(it->second);
}

std::optional<std::string> WLServerErrorHandler::stringForErrorCode(unsigned code) const {
    switch (code) {
    case 2: return "The specified path is already exist.";
    case 3: return "The specified path is not exist.";
    case 8: return "The path is not a directory.";
    default: return std::nullopt;
    }
}

}  // namespace zem
