/*
 * Loads and saves the list file as an XOR-ed XML document, and finds and numbers the nodes in it.
 * Opening takes the lock, checks and reads the file, XORs the bytes and loads the text; saving
 * takes the same lock, serializes, XORs and writes atomically. Both directions use the same key
 * and XOR call. The setters, and GetET when it makes a value, change only the document in memory,
 * so a save must follow to keep the change.
 */
#include "archive/library/file_tree_xml.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/library/debug_log.hpp"
#include "archive/library/file_util.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/win_error.hpp"
#include "platform/w32/message_box.hpp"
#include "platform/w32/named_mutex.hpp"

namespace packvault {

namespace {

constexpr auto kLockWait = std::chrono::seconds(30);

void showBox(const ListFileServices& s, bool quiet, int code, const char* title) {
    if (quiet || !s.messageBoxes) return;
    s.messageBoxes->show(CFileUtil::ErrorText(code), title, plat::w32::kMbIconWarning);
}

}  // namespace

// The leading space in each pattern keeps attributes whose names merely end in ET or PT from
// matching. ` ET="YF"` becomes ` ET="***"`.
std::string CFileTreeXML::MaskSecrets(std::string_view xml) {
    std::string out(xml);
    for (const char* attr : {" ET=\"", " PT=\""}) {
        size_t pos = 0;
        while ((pos = out.find(attr, pos)) != std::string::npos) {
            // 5 is the length of the pattern, so start is the first character of the value.
            const size_t start = pos + 5;
            const size_t end = out.find('"', start);
            if (end == std::string::npos) {
                // A value with no closing quote has no known end, so the rest of the text is
                // dropped rather than shown.
                out.erase(start);
                break;
            }
            out.replace(start, end - start, "***");
            // Steps over the three asterisks and the closing quote.
            pos = start + 4;
        }
    }
    return out;
}

int CFileTreeXML::OpenEncryptedListFile(const std::string& path, bool quiet) {
    plat::w32::NamedMutex mutex(path, *services_.clock, services_.lockFolder);
    // Held until the function returns, so a save under the same lock cannot fall between the
    // checks and the read.
    if (auto locked = mutex.lock(kLockWait); !locked) return locked.error().code;

    struct stat st {};
    // lstat looks at the name itself: a dangling link is not taken for a missing list but goes on
    // to fail at the open. Only a name that is truly absent gives the empty document.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        Reset();
        return 0;
    }
    // O_NONBLOCK: a FIFO planted in the list's place must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = plat::windowsErrorFromErrno(errno);
        showBox(services_, quiet, code, "Read List File Error");
        return code;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Checks the opened descriptor, so type and size belong to the very file that is read, even if
    // the name has since been replaced.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = plat::winerr::kAccessDenied;
        showBox(services_, quiet, code, "Read List File Error");
        return code;
    }
    if (st.st_size == 0) {
        Reset();
        return 0;
    }
    // Tested before the buffer is allocated, so a huge file cannot claim the memory.
    if (static_cast<uint64_t>(st.st_size) > kMaxListFileSize) return -1;
    const size_t size = static_cast<size_t>(st.st_size);
    std::string buffer(size, '\0');
    size_t got = 0;
    // One read may return less than asked, so it repeats until the size is reached. End of file
    // before that, as when the file shrank, leaves got short and is reported below.
    while (got < size) {
        const ssize_t n = ::read(fd, buffer.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = plat::windowsErrorFromErrno(errno);
            showBox(services_, quiet, code, "Read List File Error");
            return code;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    std::optional<CDebugLog> log;
    if (services_.logFile) log.emplace(*services_.logFile, services_.registry, "PVTree", "", *services_.clock);
    if (got < size) {
        if (log)
            log->LogMessage(kLogError, "CFileTreeXML::OpenEncryptedListFile(), ReadFile fail, expect: %d, real: %d",
                            static_cast<int>(size), static_cast<int>(got));
        return -1;
    }
    CFileUtil::XorWithKey(kListFileKey, buffer.data(), size);
    if (log && log->IsEnabled(kLogListTrace)) {
        log->LogMessage(kLogListTrace, "CFileTreeXML::OpenEncryptedListFile(), get list file size: %d, buffer: %d",
                        static_cast<int>(size), static_cast<int>(size + 1));
        log->LogMessage(kLogListTrace, "Before LoadXML");
    }
    // The buffer is plain text from here on, so the dump goes through the mask.
    if (log && log->IsEnabled(kLogListDump)) log->DumpText(MaskSecrets(buffer));
    // Failures above this point leave the document in memory as it was; from here on the old one
    // is gone, even if the result is -1.
    Reset();
    const int loaded = Load(buffer);
    if (log && log->IsEnabled(kLogListTrace)) log->LogMessage(kLogListTrace, "After LoadXML");
    // Anything but a whole document under the list's own root is not a list file: a list
    // read in part would lose the rest at the next save.
    return loaded && LoadedWhole() && Root().GetName() == kXmlRootName ? 0 : -1;
}

int CFileTreeXML::SaveEncryptedListFile(const std::string& path, bool quiet) {
    plat::w32::NamedMutex mutex(path, *services_.clock, services_.lockFolder);
    if (auto locked = mutex.lock(kLockWait); !locked) return locked.error().code;
    std::string text = Serialize();
    CFileUtil::XorWithKey(kListFileKey, text.data(), text.size());
    auto written = plat::writeFileAtomic(path, text, 0600);
    if (!written) {
        const int code = plat::windowsErrorFromErrno(written.error().code);
        showBox(services_, quiet, code, "Write List File Error");
        // A failure whose code maps to 0 would read as success, so it becomes -1.
        return code ? code : -1;
    }
    return 0;
}

// Empty text is ignored, so a stored PIN cannot be cleared this way; SetET does the same.
void CFileTreeXML::SetPT(std::string_view text) {
    if (!text.empty()) SetAttribute("/QORMSG", "PT", text);
}

void CFileTreeXML::SetET(std::string_view text) {
    if (!text.empty()) SetAttribute("/QORMSG", "ET", text);
}

std::string CFileTreeXML::GetPT() { return GetAttribute("/QORMSG", "PT"); }

// Returns the scrambled form, which UnscrambleETText turns back. A new value is stored at once, so
// later calls return the same one. GetPT, by contrast, never creates a value.
std::string CFileTreeXML::GetET() {
    std::string et = GetAttribute("/QORMSG", "ET");
    if (!et.empty()) return et;
    const std::string uuid = CFileUtil::NewUuidText();
    if (uuid.empty()) return {};
    et = ScrambleETText(uuid);
    SetET(et);
    return et;
}

// ET and PT each have their own seed constant, so a text must be unscrambled by the partner of the
// function that scrambled it.
std::string CFileTreeXML::ScrambleETText(std::string_view text) { return CFileUtil(kListEtSeed).HexScramble(text); }
std::string CFileTreeXML::UnscrambleETText(std::string_view text) {
    return CFileUtil(kListEtSeed).HexUnscramble(text);
}
std::string CFileTreeXML::ScramblePTText(std::string_view text) { return CFileUtil(kListPtSeed).HexScramble(text); }
std::string CFileTreeXML::UnscramblePTText(std::string_view text) {
    return CFileUtil(kListPtSeed).HexUnscramble(text);
}

// Returns the path of the first child folder whose ON equals the name exactly, case included, or
// empty when the parent or the folder is not found. Parent "D1" with matching child "D3" gives
// "D1/D3"; under the root it is just "D3".
std::string CFileTreeXML::FindFolderNode(std::string_view parentPath, std::string_view name) {
    CXML* parent = parentPath.empty() ? &Root() : Resolve(parentPath, false);
    if (!parent) return {};
    for (const auto& child : parent->Children()) {
        const std::string* kind = child->FindAttribute("NT");
        const std::string* on = child->FindAttribute("ON");
        if (kind && *kind == "D" && on && *on == name)
            return parentPath.empty() ? child->GetName() : std::string(parentPath) + "/" + child->GetName();
    }
    return {};
}

// Folders and files share one number sequence: D2, N7 and D10 give 11. A tag without digits after
// its first letter counts as 0.
int CFileTreeXML::NextChildNumber(std::string_view parentPath) {
    std::vector<std::string> tags;
    ListChildTags(parentPath, tags);
    long long highest = 0;
    for (const auto& tag : tags) {
        if (tag.size() < 2) continue;
        long long n = 0;
        size_t digits = 0;
        for (size_t i = 1; i < tag.size() && tag[i] >= '0' && tag[i] <= '9'; ++i, ++digits) {
            // Stops at an eleventh digit, long before the sum could overflow.
            if (digits >= 10) return 0;
            n = n * 10 + (tag[i] - '0');
        }
        highest = std::max(highest, n);
    }
    // Keeps the result at 999,999,999 or less, which fits an int.
    if (highest >= 999'999'999) return 0;
    return static_cast<int>(highest + 1);
}

}  // namespace packvault
