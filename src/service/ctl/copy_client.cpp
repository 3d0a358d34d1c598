/*
 * Follows one upload or download to its end and words the result. Callbacks arrive on the bus
 * loop's thread and update counters under mutex_, while the main thread sits in
 * TransferWatch::wait until the finish callback, an interrupt, a lost daemon or too long a
 * silence. Errors gathered on the way are thrown as one Failure only after the finish, with
 * arrivalsText giving the count. Expected files, aliases and the held-back path must be set before
 * the callbacks are registered; expect does not even take the lock. Staging lends a file another
 * name through a temporary folder.
 */
#include "service/ctl/copy_client.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "model/error_registry.hpp"
#include "service/ctl/ctl_common.hpp"

namespace linkdesk_ctl {

using namespace std::chrono_literals;
using zem::service::BusFileManagerClient;

std::string arrivalsText(const CopyCount& c) {
    const std::string on = " on the other computer";
    const auto plural = [](size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
    std::optional<size_t> expected = c.expected;
    // Files never asked for are missing from the sessions' total, so they are added: 5 expected
    // and 2 not copied make 7, and 4 arrivals read "4 of 7 files arrived, the other 3 did not".
    if (c.notCopied > 0) expected = expected.value_or(0) + c.notCopied;
    if (c.foldersNotReached > 0) {
        const std::string rest = "; the rest of the request was not reached";
        if (expected && *expected > c.arrived)
            return std::to_string(c.arrived) + " of the " + plural(*expected) + " reached arrived, the other " +
                   std::to_string(*expected - c.arrived) + " did not" + rest;
        return plural(c.arrived) + " arrived" + rest;
    }
    // The comparison keeps the unsigned subtraction below from wrapping; with more arrivals than
    // expected the wording without a total is used.
    if (expected && *expected >= c.arrived) {
        const size_t rest = *expected - c.arrived;
        // The doubtful files are capped at the remainder: 7 of 10 arrived with 5 unconfirmed says
        // "the other 3 not confirmed (up to 3 of them may be there)".
        if (c.upload && c.unconfirmed > 0 && rest > 0)
            return std::to_string(c.arrived) + " of " + plural(*expected) + " confirmed" + on + ", the other " +
                   std::to_string(rest) + " not confirmed (up to " + std::to_string(std::min(c.unconfirmed, rest)) +
                   " of them may be there)";
        return std::to_string(c.arrived) + " of " + plural(*expected) + " arrived" + (c.upload ? on : "") +
               (rest ? ", the other " + std::to_string(rest) + " did not" : "");
    }
    if (c.upload && c.unconfirmed > 0)
        return plural(c.arrived) + " confirmed" + on + ", the others not (up to " + std::to_string(c.unconfirmed) +
               " of them may be there)";
    return plural(c.arrived) + " arrived" + (c.upload ? on : "") + ", the others did not";
}

TransferWatch::TransferWatch(bool upload) : upload_(upload), tty_(::isatty(STDOUT_FILENO)) {}

void TransferWatch::wait(std::chrono::seconds silence, BusFileManagerClient& client) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const uint64_t seen = events_;
        // The signal handler only sets a flag and notifies nobody, so the wait wakes at least
        // every 200 ms to look at it.
        cv_.wait_for(lock, 200ms, [&] { return finished_ || events_ != seen; });
        // Tested before the interrupt, so a copy that has already finished is reported as such.
        if (finished_) break;
        if (interrupted) {
            // stop takes mutex_ itself, and the finish callback it waits for needs it too.
            lock.unlock();
            stop(client);
            throw Interrupted{};
        }
        if (events_ != seen) {
            lastEvent_ = std::chrono::steady_clock::now();
            continue;
        }
        // The thread that runs the callbacks also delivers this call's answer: a callback blocked
        // on mutex_ would hold the answer back.
        lock.unlock();
        auto connected = client.isConnected();
        lock.lock();
        if (!connected) throw Failure{"the daemon went away: " + connected.error().message};
        if (std::chrono::steady_clock::now() - lastEvent_ > silence)
            throw Failure{std::string(upload_ ? "upload" : "download") + ": no progress for " +
                          std::to_string(silence.count()) + " s"};
    }
    if (tty_) std::printf("\n");
    // The lock is still held here, as arrivals requires.
    if (!errors_.empty()) {
        std::string text;
        for (const auto& e : errors_) text += (text.empty() ? "" : "; ") + zem::service::errorText(e);
        throw Failure{std::string(upload_ ? "upload" : "download") + " failed: " + text + "; " + arrivals()};
    }
}

size_t TransferWatch::arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
}
void TransferWatch::alias(const std::string& staged, const std::string& shownAs) {
    std::lock_guard lock(mutex_);
    aliases_[staged] = shownAs;
}
// The path must equal, byte for byte, the one the daemon reports, since printDone compares the
// strings.
void TransferWatch::holdBack(const std::string& path) {
    std::lock_guard lock(mutex_);
    heldBack_ = path;
}
bool TransferWatch::heldBackArrived() {
    std::lock_guard lock(mutex_);
    return heldBackArrived_;
}
void TransferWatch::printArrived(const std::string& file) {
    std::lock_guard lock(mutex_);
    std::printf("%s %s done\n", upload_ ? "upload" : "download", shown(file).c_str());
    std::fflush(stdout);
}

std::optional<std::vector<uint32_t>> TransferWatch::confirmUploadExistFiles(const std::vector<zem::MultipleFileData>&,
                                                                            uint32_t) {
    poke();
    return std::vector<uint32_t>{};  // replace them all
}
void TransferWatch::uploadFileDidFinish(const std::string& source, uint32_t) {
    // progress and printDone each lock mutex_, which is not recursive, so no callback may hold it
    // when calling them.
    progress(source, 1.0);
    printDone(source);
}
void TransferWatch::multipleUploadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) {
    if (error) addError(*error);
    poke();
}

std::optional<std::vector<zem::MultipleFileData>> TransferWatch::confirmDownloadExistFiles(
    const std::vector<zem::MultipleFileData>& existing, uint32_t) {
    poke();
    return existing;
}
void TransferWatch::multipleDownloadWillStart(size_t files, uint32_t) {
    std::lock_guard lock(mutex_);
    // Sessions add up: 3 files and then 4 make 7. Before the first session the total stays
    // unknown.
    expected_ = expected_.value_or(0) + files;
    ++events_;
    cv_.notify_all();
}
void TransferWatch::downloadFileDidFinish(const std::string& local, uint32_t) {
    progress(local, 1.0);
    printDone(local);
}
void TransferWatch::multipleDownloadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) {
    if (error) addError(*error);
    poke();
}
void TransferWatch::fileManagerFinishDownload(const std::vector<zem::FoldedError>& errors) {
    // Errors go in before finish, because wait reads them as soon as finished_ is set.
    for (const auto& e : errors) addError(e);
    finish();
}

void TransferWatch::stop(BusFileManagerClient& client) {
    if (tty_) std::printf("\n");
    std::fprintf(stderr, "linkdesk-ctl: interrupted, stopping the %s\n", upload_ ? "upload" : "download");
    auto stopped = upload_ ? client.stopUpload() : client.stopDownload();
    // A refused request may never bring a finish callback, so there is nothing to wait for.
    if (!stopped) return;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 20s, [&] { return finished_; });
}

void TransferWatch::poke() {
    std::lock_guard lock(mutex_);
    ++events_;
    cv_.notify_all();
}
void TransferWatch::addError(const zem::FoldedError& e) {
    std::lock_guard lock(mutex_);
    // The same error can come from a session and again in the final list; dropping the repeat also
    // keeps its file counts from being added twice.
    if (std::find(errors_.begin(), errors_.end(), e) != errors_.end()) return;
    errors_.push_back(e);
    unconfirmed_ += zem::service::unconfirmedFiles(e);
    notCopied_ += zem::service::filesNotCopied(e);
    foldersNotReached_ += zem::service::foldersNotReached(e);
}
void TransferWatch::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}
void TransferWatch::progress(const std::string& file, double fraction) {
    std::lock_guard lock(mutex_);
    // Counted before the terminal check, so that progress also holds off the silence limit when
    // output goes to a pipe.
    ++events_;
    cv_.notify_all();
    // A bar is for a person watching; a pipe or a file gets only the finished files.
    if (!tty_) return;
    // Rounded to the nearest percent: 0.456 gives 46, which fills 46 * 30 / 100 = 13 of the 30
    // cells.
    const int percent = static_cast<int>(fraction * 100.0 + 0.5);
    const int width = 30, filled = percent * width / 100;
    // The line is cleared before it is drawn again (a shorter name leaves nothing of a
    // longer one), and the name is cut to the terminal's width: a line that wrapped could
    // not be drawn over.
    char bar[64];
    std::snprintf(bar, sizeof bar, "%s [%-*s] %3d%% ", upload_ ? "upload" : "download", width,
                  std::string(static_cast<size_t>(filled), '#').c_str(), percent);
    std::string name = shown(lastOf(file));
    // One column stays free, and the comparison avoids unsigned wrap. On 80 columns a download's
    // 47-character bar leaves 32 bytes, so a longer name keeps at most 29 plus the dots.
    const size_t room = terminalColumns() > std::strlen(bar) + 1 ? terminalColumns() - std::strlen(bar) - 1 : 0;
    if (name.size() > room) {
        size_t cut = room > 3 ? room - 3 : 0;
        while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        name = cut > 0 ? name.substr(0, cut) + "..." : std::string();
    }
    std::printf("\r\033[K%s%s", bar, name.c_str());
    std::fflush(stdout);
}
size_t TransferWatch::terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
void TransferWatch::printDone(const std::string& file) {
    std::lock_guard lock(mutex_);
    // A held-back file counts as arrived too, though the caller has yet to move it and print its
    // line.
    ++arrived_;
    if (heldBack_ && file == *heldBack_) {
        heldBackArrived_ = true;
        return;
    }
    if (tty_) return;
    const auto alias = aliases_.find(file);
    std::printf("%s %s done\n", upload_ ? "upload" : "download",
                shown(alias == aliases_.end() ? file : alias->second).c_str());
    std::fflush(stdout);
}
std::string TransferWatch::arrivals() const {
    // The values are positional and must follow the field order of CopyCount.
    return arrivalsText(CopyCount{upload_, arrived_, expected_, unconfirmed_, notCopied_, foldersNotReached_});
}

bool isLocalFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

size_t countFiles(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a link to a folder counts as one file; the walk below does
    // not enter such links either.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec) return 0;
    if (status.type() != std::filesystem::file_type::directory) return 1;
    size_t n = 0;
    std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied, ec);
    // An error while advancing ends the walk, and the count so far is returned.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink) ++n;
    }
    return n;
}

Staging Staging::forDownload(const std::string& target, const std::string& name) {
    // Beside the target, so that the move is a rename on one file system.
    std::string pattern = parentOf(target) + "/.linkdesk-ctl-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern names the new folder afterwards.
    if (!::mkdtemp(pattern.data()))
        throw Failure{"download: " + shown(parentOf(target)) + ": " + std::strerror(errno)};
    return Staging{pattern, pattern + "/" + name};
}

Staging Staging::forUpload(const std::string& source, const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // The source's own folder comes first because a hard link needs the same file system; the
    // fallback is XDG_RUNTIME_DIR, then TMPDIR, then /tmp, whichever is set first.
    std::vector<std::string> places{parentOf(source)};
    places.push_back(runtime && *runtime ? runtime : tmp && *tmp ? tmp : "/tmp");
    for (const auto& place : places) {
        std::string pattern = place + "/.linkdesk-ctl-XXXXXX";
        if (!::mkdtemp(pattern.data())) continue;
        Staging s{pattern, pattern + "/" + name};
        // The link shares the source's data, time and mode, so only the copy below has to set
        // them.
        if (::link(source.c_str(), s.staged.c_str()) == 0) return s;
        std::error_code ec;
        if (std::filesystem::copy_file(source, s.staged, ec)) {
            std::filesystem::last_write_time(s.staged, std::filesystem::last_write_time(source, ec), ec);
            std::filesystem::permissions(s.staged, std::filesystem::status(source, ec).permissions(), ec);
            if (!ec) return s;
        }
        std::filesystem::remove_all(pattern, ec);
    }
    throw Failure{"upload: " + shown(source) + ": no place to give it its new name in"};
}

Staging::~Staging() {
    // A moved-from object has an empty folder and must not delete what its new owner still uses.
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace linkdesk_ctl
