#include "pastewatch/paste_watch.hpp"

#include <sys/stat.h>

#include <mutex>

#include "platform/core/log.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int kContentChecks = 7;
constexpr int kExtraDeletes = 101;

fs::path canonicalOrEmpty(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? fs::path() : c;
}
}  // namespace

MonitorPasteFileInFinder::MonitorPasteFileInFinder(PasteWatchOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : plat::Clock::real()) {
    if (!options_.temporaryFolder.empty()) temporaryCanonical_ = canonicalOrEmpty(options_.temporaryFolder);
    if (!options_.removeFile)
        options_.removeFile = [](const fs::path& p) {
            std::error_code ec;
            fs::remove(p, ec);
        };
    startMonitorPasteFileInFinderThreading();
}

void MonitorPasteFileInFinder::startMonitorPasteFileInFinderThreading() {
    if (!options_.watch || thread_.joinable()) return;
    thread_ = std::thread([this] { checkCreateFileInFinderThread(); });
}

MonitorPasteFileInFinder::~MonitorPasteFileInFinder() {
    stop_.store(true);
    if (running_.load() || thread_.joinable()) options_.watch->stop();
    if (thread_.joinable()) thread_.join();
}

namespace {
std::mutex& delegateMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<PasteDelegate>& classDelegate() {
    static std::shared_ptr<PasteDelegate> delegate;
    return delegate;
}
}  // namespace

void MonitorPasteFileInFinder::SetDelegate(std::shared_ptr<PasteDelegate> delegate) {
    std::lock_guard lock(delegateMutex());
    classDelegate() = std::move(delegate);
}

std::shared_ptr<PasteDelegate> MonitorPasteFileInFinder::GetDelagate() {
    std::lock_guard lock(delegateMutex());
    return classDelegate();
}

const std::vector<std::string>& MonitorPasteFileInFinder::armedTypes() {
    static const std::vector<std::string> types{kArmedPasteboardType};
    return types;
}

bool MonitorPasteFileInFinder::checkIfTheDummyWithContent(const std::string& path) {
    // lstat: a FIFO or a link planted under the name is never opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size > 0;
}

void MonitorPasteFileInFinder::checkCreateFileInFinderThread() {
    bCheckClipboardThreadIsRunning.store(true);
    running_.store(true);
    while (!stop_.load()) {
        const auto batch = options_.watch->nextBatch();
        if (stop_.load()) break;
        if (!batch.empty()) feCallback(batch);
    }
    running_.store(false);
    bCheckClipboardThreadIsRunning.store(false);
}

void MonitorPasteFileInFinder::feCallback(const std::vector<std::string>& folders) {
    if (!options_.pasteboardArmed || !options_.pasteboardArmed(armedTypes())) return;
    const std::string offered = options_.offeredDummy ? options_.offeredDummy() : std::string();
    // A whole copy of this offer's dummy goes first; copies still being written are waited for
    // in order after that, so that another program's file of the name, empty for now, never
    // holds up (or hides) a paste in the same batch.
    std::vector<fs::path> copying;
    for (const std::string& folder : folders) {
        if (!temporaryCanonical_.empty() && canonicalOrEmpty(folder) == temporaryCanonical_) continue;
        const fs::path dummy = fs::path(folder) / kDummyFileName;
        HeldDummy held;
        switch (matchDummy(dummy, offered, &held)) {
        case DummyMatch::Ours:
            return takeDummy(folder, std::move(held), false);
        case DummyMatch::Pending:
            copying.push_back(dummy);
            break;
        case DummyMatch::Foreign:
            // Another program's file of the name (another daemon's offer, a stranger's): not
            // ours to act on or to delete.
            plat::logf("paste: %s is not this offer's placeholder, left alone", dummy.c_str());
            break;
        case DummyMatch::Missing:
            break;
        }
    }
    for (const fs::path& dummy : copying) {
        if (stop_.load()) return;
        // Only its whole content tells whether it is this offer's. The same wait as once a
        // download has started: 1 s, then up to 7 looks 0.5 s apart.
        clock_.sleepFor(1s);
        HeldDummy held;
        DummyMatch match = DummyMatch::Pending;
        for (int wait = 0; wait < kContentChecks && !stop_.load(); ++wait) {
            if ((match = matchDummy(dummy, offered, &held)) != DummyMatch::Pending) break;
            plat::logf("The dummy file has not yet been copied, wait a moment...(nTimeout: %d)", wait);
            clock_.sleepFor(500ms);
        }
        if (match == DummyMatch::Pending) match = matchDummy(dummy, offered, &held);
        if (match == DummyMatch::Ours) return takeDummy(dummy.parent_path().string(), std::move(held), true);
        plat::logf("paste: %s never became this offer's placeholder, left alone", dummy.c_str());
    }
}

void MonitorPasteFileInFinder::takeDummy(const std::string& folder, HeldDummy held, bool waited) {
    plat::log("Detect dummy paste file, start the download...");
    if (auto d = GetDelagate()) d->StartDownloadForPasteOperation(folder);
    // Lets the file manager finish with its copy before it goes.
    if (!waited) clock_.sleepFor(1s);

    // Only the file that was checked goes: one put in its place since is another program's.
    const fs::path dummy = fs::path(folder) / kDummyFileName;
    const auto stillOurs = [&] {
        if (held.names(dummy)) return true;
        std::error_code ec;
        if (fs::symlink_status(dummy, ec).type() != fs::file_type::not_found)
            plat::logf("paste: %s was replaced by another file, left alone", dummy.c_str());
        return false;
    };
    if (!stillOurs()) return;
    options_.removeFile(dummy);
    for (int i = 0; i < kExtraDeletes; ++i) {
        if (!stillOurs()) return;
        clock_.sleepFor(10ms);
        options_.removeFile(dummy);
    }
    if (stillOurs()) plat::logf("Still can't delete dummy file: %s", dummy.c_str());
}

}  // namespace pw
