/*
 * Prepares entry records on worker threads ahead of the writer that will store them. Expected
 * sources wait in a queue, which workers scan in order, claiming one block at a time, reading it
 * and turning it into a record outside the lock. The writer takes a file, checks that it still
 * matches, then for each block waits for the record and releases it. One mutex guards the queue,
 * the block states and the count of held bytes; that count keeps workers from running too far
 * ahead, and releasing blocks lets them go on.
 */
#include "archive/engine/add_lookahead.hpp"

#include <algorithm>
#include <fcntl.h>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/result_codes.hpp"

namespace packvault {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// The records were made from the file as it was at opening, with the owner's compression setting
// and password, so a difference in any of these makes them unusable. A file that could not be
// opened never matches.
bool PreparedFile::matches(const struct stat& now, bool compress, std::string_view password) const {
    return usable_ && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino && now.st_size == status_.st_size &&
           sameTime(now.st_mtim, status_.st_mtim) && sameTime(now.st_ctim, status_.st_ctim) &&
           compress == owner_.compress_ && password == owner_.key_.password();
}

// Waits until a worker has finished the block, then gives its error code. The span points into the
// block's own vector, so it holds only until the block is released or the file dropped.
int PreparedFile::record(uint32_t index, std::span<const uint8_t>& record) {
    std::unique_lock lock(owner_.mutex_);
    Block& block = blocks_.at(index);
    if (block.state != Block::State::Done) {
        // Set under the mutex before waiting, so a worker finishing the block sees it and
        // notifies; otherwise workers skip the notification.
        owner_.writerWaiting_ = true;
        owner_.blockDone_.wait(lock, [&] { return block.state == Block::State::Done; });
        owner_.writerWaiting_ = false;
    }
    record = block.record;
    return block.error;
}

void PreparedFile::release(uint32_t index) {
    std::unique_lock lock(owner_.mutex_);
    if (owner_.release(blocks_.at(index))) owner_.workReady_.notify_all();
}

void PreparedFile::drop() {
    std::lock_guard lock(owner_.mutex_);
    dropped_ = true;
    if (owner_.releaseHeld(*this)) owner_.workReady_.notify_all();
}

AddLookahead::AddLookahead(unsigned threads, bool compress, std::string password, size_t budgetBytes)
    : compress_(compress), key_(std::move(password)),
      budget_(budgetBytes ? budgetBytes : size_t(std::max(threads, 1u)) * 4 * format::kBlockSize) {
    // With fewer than two threads or no usable key no worker starts, enabled_ keeps its initial
    // value, and expect() and take() check it first.
    if (threads < 2 || !key_.prepare()) return;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            // One block's worth of source bytes per worker, read over without being cleared.
            auto data = std::make_unique_for_overwrite<uint8_t[]>(format::kBlockSize);
            threads_.emplace_back([this, data = std::move(data)]() mutable { work(std::move(data)); });
        } catch (...) {
            // Running short of memory or threads is not an error: the workers already started
            // carry on alone.
            break;
        }
    }
    enabled_ = !threads_.empty();
}

AddLookahead::~AddLookahead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    for (auto& t : threads_) t.join();
}

void AddLookahead::expect(const std::filesystem::path& source) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_shared<PreparedFile>(*this, source));
    if (workersWaiting_ > 0) workReady_.notify_one();
}

// Finds the first undropped entry for the source. It stays at the front of the queue, so a source
// expected twice gives its second entry only after the first is dropped. An unknown source leaves
// the queue as it was.
std::shared_ptr<PreparedFile> AddLookahead::take(const std::filesystem::path& source) {
    if (!enabled_) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const auto& file) { return !file->dropped_ && file->source_ == source; });
    if (it == queue_.end()) return nullptr;
    // The caller has gone past the files before it: they will not be asked for.
    const size_t passed = size_t(it - queue_.begin());
    bool wake = false;
    for (size_t i = 0; i < passed; ++i) {
        queue_.front()->dropped_ = true;
        wake = releaseHeld(*queue_.front()) || wake;
        queue_.pop_front();
    }
    // scan_ is an index into the queue, so it shifts with the removed entries: 5 with 3 passed
    // becomes 2, while 1 with 3 passed becomes 0, the file just found.
    scan_ -= std::min(scan_, passed);
    if (wake) workReady_.notify_all();
    std::shared_ptr<PreparedFile> found = queue_.front();
    // Workers may not have reached this file yet, and matches() needs its status.
    if (!found->opened_) open(*found);
    return found;
}

void AddLookahead::open(PreparedFile& file) {
    // Set before anything can fail, so a source is tried only once. Both callers hold the mutex.
    file.opened_ = true;
    // Opened as the engine opens a source: no blocking on a pipe swapped in meanwhile.
    auto opened = ArchiveFile::open(file.source_, O_RDONLY | O_NONBLOCK);
    if (!opened || ::fstat(opened->fd(), &file.status_) != 0 || !S_ISREG(file.status_.st_mode)) return;
    const uint64_t size = uint64_t(file.status_.st_size);
    // Rounds up: two and a half blocks of bytes give three blocks, the last half-sized, and an
    // empty file gives none yet is still usable.
    const uint64_t count = (size + format::kBlockSize - 1) / format::kBlockSize;
    if (count > UINT32_MAX) return;
    try {
        file.blocks_.resize(size_t(count));
    } catch (...) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        file.blocks_[i].size = uint32_t(std::min<uint64_t>(format::kBlockSize, size - i * format::kBlockSize));
    file.file_ = std::move(*opened);
    file.usable_ = true;
}

// Gives the block's bytes back to the budget, once only, and tells whether a worker had stopped at
// a full budget, in which case the caller must notify.
bool AddLookahead::release(PreparedFile::Block& block) {
    if (!block.held) return false;
    block.held = false;
    held_ -= block.size;
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<uint8_t>().swap(block.record);
    const bool wake = budgetFull_;
    budgetFull_ = false;
    return wake;
}

bool AddLookahead::releaseHeld(PreparedFile& file) {
    bool wake = false;
    // Blocks still being worked on are left to their worker, which releases them on finishing when
    // it sees the file dropped.
    for (auto& block : file.blocks_)
        if (block.state == PreparedFile::Block::State::Done) wake = release(block) || wake;
    if (file.reading_ == 0) file.file_.close();
    return wake;
}

std::shared_ptr<PreparedFile> AddLookahead::nextBlock(uint32_t& index) {
    for (; scan_ < queue_.size(); ++scan_) {
        PreparedFile& file = *queue_[scan_];
        if (file.dropped_) continue;
        if (!file.opened_) open(file);
        if (!file.usable_ || file.nextBlock_ == file.blocks_.size()) {
            if (file.reading_ == 0) file.file_.close();
            continue;
        }
        PreparedFile::Block& block = file.blocks_[file.nextBlock_];
        // The first block always goes: one block larger than the budget still gets made.
        if (held_ > 0 && held_ + block.size > budget_) {
            // scan_ stays where it is, so the same block is tried again after a release.
            budgetFull_ = true;
            return nullptr;
        }
        index = file.nextBlock_++;
        block.state = PreparedFile::Block::State::Working;
        block.held = true;
        // The budget counts source bytes, not the size of the finished record.
        held_ += block.size;
        ++file.reading_;
        return queue_[scan_];
    }
    return nullptr;
}

void AddLookahead::work(std::unique_ptr<uint8_t[]> data) {
    std::unique_lock lock(mutex_);
    for (;;) {
        uint32_t index = 0;
        std::shared_ptr<PreparedFile> file;
        while (!stop_ && !(file = nextBlock(index))) {
            ++workersWaiting_;
            workReady_.wait(lock);
            --workersWaiting_;
        }
        if (stop_) return;
        PreparedFile::Block& block = file->blocks_[index];
        const uint64_t offset = uint64_t(index) * format::kBlockSize;
        // The slow part runs unlocked: the shared pointer keeps the file object alive even if
        // take() removes it from the queue, and reading_ above zero keeps its descriptor open.
        lock.unlock();

        int error = rc::kOk;
        std::vector<uint8_t> record;
        try {
            const std::span<const uint8_t> bytes(data.get(), block.size);
            auto got = file->file_.readAt(offset, data.get(), bytes.size());
            // A file that shrinks while it is read fails the add, as when the engine reads it.
            if (!got) error = got.error().code;
            else if (*got != bytes.size()) error = rc::kEndOfFile;
            else if (auto made = makeEntryRecord(bytes, compress_, key_)) record = std::move(*made);
            else error = made.error().code;
        } catch (...) {
            error = rc::kNoMemory;
        }

        lock.lock();
        block.record = std::move(record);
        block.error = error;
        block.state = PreparedFile::Block::State::Done;
        --file->reading_;
        if (file->dropped_ && release(block)) workReady_.notify_all();
        // The last reader closes the descriptor once no further block will be claimed.
        if (file->reading_ == 0 && (file->dropped_ || file->nextBlock_ == file->blocks_.size())) file->file_.close();
        if (writerWaiting_) blockDone_.notify_all();
    }
}

}  // namespace packvault
