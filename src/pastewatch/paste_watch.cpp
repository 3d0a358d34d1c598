#include "pastewatch/paste_watch.hpp"

#include <sys/stat.h>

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

void MonitorPasteFileInFinder::SetDelegate(std::shared_ptr<PasteDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<PasteDelegate> MonitorPasteFileInFinder::GetDelagate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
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
    if (!options_.pasteboardArmed || !options_.pasteboardArmed()) return;
    std::string target;
    for (const std::string& folder : folders) {
        if (!temporaryCanonical_.empty() && canonicalOrEmpty(folder) == temporaryCanonical_) continue;
        std::error_code ec;
        if (fs::symlink_status(fs::path(folder) / kDummyFileName, ec).type() != fs::file_type::not_found && !ec) {
            target = folder;
            break;
        }
    }
    if (target.empty()) return;
    plat::log("Detect dummy paste file, start the download...");
    if (auto d = GetDelagate()) d->StartDownloadForPasteOperation(target);
    clock_.sleepFor(1s);

    const fs::path dummy = fs::path(target) / kDummyFileName;
    for (int wait = 0; wait < kContentChecks && !stop_.load(); ++wait) {
        if (checkIfTheDummyWithContent(dummy.string())) break;
        plat::logf("The dummy file has not yet been copied, wait a moment...(nTimeout: %d)", wait);
        clock_.sleepFor(500ms);
    }
    const auto exists = [&] {
        std::error_code ec;
        return fs::symlink_status(dummy, ec).type() != fs::file_type::not_found;
    };
    options_.removeFile(dummy);
    for (int i = 0; i < kExtraDeletes && exists(); ++i) {
        clock_.sleepFor(10ms);
        options_.removeFile(dummy);
    }
    if (exists()) plat::logf("Still can't delete dummy file: %s", dummy.c_str());
}

}  // namespace pw
