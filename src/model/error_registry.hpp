#pragma once
// Per-session transfer errors. The daemon keeps one registry for uploads and one for
// downloads (members of its context, not process-wide). Each maps a registry key to a
// ZEMWLError: one domain and a table of per-file details, folded at the end of a session
// into one error record for the application.
//
// Every type here is a plain value. The registries lock for readers and writers alike and
// hand out copies, so transfer threads, the receive thread and service threads may use
// them at the same time.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/plist.hpp"

namespace zem {

inline constexpr const char* kUploadErrorDomain = "UploadError";
inline constexpr const char* kDownloadErrorDomain = "DownloadError";
inline constexpr const char* kRemoteOperationErrorDomain = "RemoteOperationError";

// Detail keys, also the user-info keys of the folded error.
inline constexpr const char* kErrorCodeKey = "key_error_code";
inline constexpr const char* kErrorDescriptionKey = "key_error_description";
inline constexpr const char* kErrorFilePathKey = "key_error_file_path";
inline constexpr const char* kErrorIdKey = "key_error_id";
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
// An upload session that ended before the other computer confirmed its last files: how many
// of them went out whole, and so may stand there (an integer).
inline constexpr const char* kUnconfirmedFilesKey = "key_unconfirmed_files";
// A download's files that were listed but never asked for (their folder could not be made
// here, or they did not fit): how many (an integer).
inline constexpr const char* kFilesNotCopiedKey = "key_files_not_copied";
// A download that ended before it had listed every folder it was asked for: how many folders
// it knew of and never reached (an integer); what they hold was not reached either.
inline constexpr const char* kFoldersNotReachedKey = "key_folders_not_reached";
// The file key of details that concern the whole session.
inline constexpr const char* kMultiSessionErrorInformation = "MultiSessionErrorInformation";
// Folding two or more file entries gives this code.
inline constexpr int64_t kSeveralFilesErrorCode = -65535;

// A file key: the per-file session number of the failing file, or nullopt for the whole
// session ("MultiSessionErrorInformation").
using ErrorFileKey = std::optional<int64_t>;
std::string fileKeyName(const ErrorFileKey& key);  // the number in decimal, or the name above

// The error that a session hands to the application.
struct FoldedError {
    std::string domain;
    int64_t code = 0;
    plat::plist::Dict userInfo;
    bool operator==(const FoldedError&) const = default;
};

class ZEMWLError {
public:
    explicit ZEMWLError(std::string domain = {}) : domain_(std::move(domain)) {}

    const std::string& domain() const { return domain_; }
    void setDomain(std::string domain) { domain_ = std::move(domain); }

    void setCode(int64_t code, const ErrorFileKey& file);
    int64_t codeForFile(const ErrorFileKey& file) const;  // 0 when none
    void setErrorMessage(std::string message, const ErrorFileKey& file);
    std::optional<std::string> errorMessageForFile(const ErrorFileKey& file) const;
    void setInfo(plat::plist::Value value, const std::string& key, const ErrorFileKey& file);
    const plat::plist::Value* infoWithKey(const std::string& key, const ErrorFileKey& file) const;

    size_t errorCount() const { return info_.size(); }
    // No entries: nullopt. One entry: its code (0 when absent), a copy of its details plus
    // "key_error_id" = the entry's file key (the number, or "MultiSessionErrorInformation").
    // Several: code -65535 and user info = file key name -> details.
    std::optional<FoldedError> error() const;
    // "[ZEMWLError]<domain>,<table>"
    std::string description() const;

    bool operator==(const ZEMWLError&) const = default;

private:
    std::string domain_;
    std::map<ErrorFileKey, plat::plist::Dict> info_;
};

// A registry key: a session number, or a named key. Session numbers are never 0, and the
// named keys cannot equal one.
using ErrorRegistryKey = std::variant<uint32_t, std::string>;
inline const ErrorRegistryKey kAllSessionsKey = std::string("AllSessions");
inline const ErrorRegistryKey kDownloadKey = std::string("Download");

// The do-nothing registry.
class ZEMWLErrorHandler {
public:
    virtual ~ZEMWLErrorHandler() = default;
    virtual std::optional<std::string> stringForErrorCode(unsigned code) const;
    virtual std::optional<ZEMWLError> errorForKey(const ErrorRegistryKey& key) const;
    virtual std::vector<FoldedError> errors() const;
    virtual void setError(ZEMWLError error, const ErrorRegistryKey& key);
    virtual void removeErrorForKey(const ErrorRegistryKey& key);
    virtual void clearAllError();
};

// The registry the transfers use.
class WLClientErrorHandler final : public ZEMWLErrorHandler {
public:
    // Nothing for every code (the request handlers pass this on as their error text).
    std::optional<std::string> stringForErrorCode(unsigned code) const override;
    // A copy of the entry.
    std::optional<ZEMWLError> errorForKey(const ErrorRegistryKey& key) const override;
    // The folded error of every entry, in key order (session numbers first).
    std::vector<FoldedError> errors() const override;
    void setError(ZEMWLError error, const ErrorRegistryKey& key) override;
    void removeErrorForKey(const ErrorRegistryKey& key) override;
    void clearAllError() override;
    // Read-modify-write of one entry under the lock; the entry is created with `domain`
    // when absent. Writers that add a detail to a session's error use this, so that two
    // threads cannot lose each other's details.
    void updateError(const ErrorRegistryKey& key, const std::string& domain, const std::function<void(ZEMWLError&)>& change);

private:
    mutable std::mutex mutex_;
    std::map<ErrorRegistryKey, ZEMWLError> errors_;
};

// The texts of the codes of the peer's file-operation answers.
class WLServerErrorHandler final : public ZEMWLErrorHandler {
public:
    std::optional<std::string> stringForErrorCode(unsigned code) const override;
};

// The daemon context's set of registries.
struct TransferErrorRegistries {
    WLClientErrorHandler clientUploadErrorHandler;
    WLClientErrorHandler clientDownloadErrorHandler;
    ZEMWLErrorHandler commonErrorHandler;
};

}  // namespace zem
