#pragma once
// CFileTreeXML: the list file. One element per folder ("D<n>") and file ("N<n>") of the
// trees added to a store archive, with the PIN (PT) and the archive password (ET) as
// scrambled root attributes. On disk the serialized document is XOR-ed with the list key.
//
// Load and save take a lock named after the list file's path (30 s limit; when it runs
// out nothing is read or written and the result is 258). A save goes to a temporary
// sibling renamed into place (mode 0600), so a crash never leaves half a list. A text
// that does not load as a whole is reported (-1) instead of being half-loaded silently,
// so the caller never saves a truncated list over a whole one.

#include <filesystem>
#include <string>
#include <string_view>

#include "archive/library/xml_document.hpp"
#include "platform/core/clock.hpp"

namespace plat::w32 {
class MessageBoxLog;
class Registry;
}  // namespace plat::w32

namespace packvault {

struct DebugLogFile;

inline constexpr size_t kMaxListFileSize = 64u << 20;

struct ListFileServices {
    plat::Clock* clock = &plat::Clock::real();
    std::filesystem::path lockFolder;                 // empty: the private runtime folder
    plat::w32::MessageBoxLog* messageBoxes = nullptr;  // null: boxes only go to the log
    DebugLogFile* logFile = nullptr;                  // null: no debug log
    const plat::w32::Registry* registry = nullptr;
};

class CFileTreeXML : public CXMLMessage {
public:
    explicit CFileTreeXML(ListFileServices services = {}) : services_(std::move(services)) {}
    void SetServices(ListFileServices services) { services_ = std::move(services); }

    // 0 on success (a missing or empty file gives the empty document); an operating-system
    // (Windows) error code; -1 for a short read, an oversized file or a text that is not a
    // whole document.
    int OpenEncryptedListFile(const std::string& path, bool quiet);
    // 0 when written; an error code otherwise. The old file stays whole on any failure.
    int SaveEncryptedListFile(const std::string& path, bool quiet);

    void SetPT(std::string_view text);
    void SetET(std::string_view text);
    std::string GetPT();
    // Makes, scrambles and stores a new UUID the first time ET is read while empty; empty
    // only when no UUID can be made.
    std::string GetET();

    static std::string ScrambleETText(std::string_view text);
    static std::string UnscrambleETText(std::string_view text);
    static std::string ScramblePTText(std::string_view text);
    static std::string UnscramblePTText(std::string_view text);

    std::string FindFolderNode(std::string_view parentPath, std::string_view name);
    // 1 + the largest number behind the first letter of the parent's child tags, 1 without
    // children; 0 when the numbers have run out (a crafted list).
    int NextChildNumber(std::string_view parentPath);

    // The document as text with ET and PT masked, for dumps.
    static std::string MaskSecrets(std::string_view xml);

private:
    ListFileServices services_;
};

}  // namespace packvault
