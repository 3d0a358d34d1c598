#pragma once
// Block records of the files an add of many files takes next, made ahead of time.
//
// A caller that adds files one after another (a whole folder tree) names them here in the
// order it will add them. Worker threads read and turn the blocks of those files into
// records, blocks of several files at once, while the engine writes the files before them;
// the engine then takes a file's records in block order instead of making them itself. The
// records are exactly those the engine would make, so the archive comes out byte for byte
// the same.
//
// The engine uses a prepared file only when the path still names the same, unchanged file
// (device, inode, size, modification and change times) and the block mode and password are
// the ones the records were made with; else it reads the file itself as always. Cancel,
// errors and the file-system writes all stay with the engine.
//
// Memory stays bounded: a block is begun only while the blocks begun and not yet written
// or dropped hold less than the budget, and a file is open only while its blocks are read.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "archive/engine/block_records.hpp"

namespace packvault {

class AddLookahead;

// One file whose records are (being) made; handed to the engine by AddLookahead::take.
class PreparedFile {
public:
    struct Block {
        enum class State { Waiting, Working, Done } state = State::Waiting;
        uint32_t size = 0;  // source bytes, counted against the budget while held
        bool held = false;
        std::vector<uint8_t> record;
        int error = 0;
    };

    PreparedFile(AddLookahead& owner, std::filesystem::path source) : owner_(owner), source_(std::move(source)) {}

    const struct stat& status() const { return status_; }
    uint32_t blockCount() const { return uint32_t(blocks_.size()); }
    // True when the file at the path is the one read, unchanged, and the records were made
    // in this mode with this password.
    bool matches(const struct stat& now, bool compress, std::string_view password) const;
    // Waits for block `index`; 0 and its record, or the error met reading or coding it.
    int record(uint32_t index, std::span<const uint8_t>& record);
    // The block was written: its memory goes back to the budget.
    void release(uint32_t index);
    // The engine is done with the file (all blocks written, or it gave up).
    void drop();

private:
    friend class AddLookahead;

    AddLookahead& owner_;
    std::filesystem::path source_;
    ArchiveFile file_;
    struct stat status_ {};
    bool opened_ = false;
    bool usable_ = false;  // a regular file, opened and sized
    bool dropped_ = false;
    uint32_t nextBlock_ = 0;  // the next block to hand to a worker
    unsigned reading_ = 0;    // blocks handed out and not yet done: the file stays open
    std::vector<Block> blocks_;
};

class AddLookahead {
public:
    // `threads` workers (none when fewer than 2: the engine then works alone);
    // `budgetBytes` 0: 4 MiB a thread.
    AddLookahead(unsigned threads, bool compress, std::string password, size_t budgetBytes = 0);
    ~AddLookahead();
    AddLookahead(const AddLookahead&) = delete;
    AddLookahead& operator=(const AddLookahead&) = delete;

    // The caller will add `source` after the files named before.
    void expect(const std::filesystem::path& source);
    // The prepared file for `source` when it is queued: the files queued before it are
    // dropped (the caller has gone past them). Null when it is not queued or nothing can be
    // prepared here.
    std::shared_ptr<PreparedFile> take(const std::filesystem::path& source);

private:
    friend class PreparedFile;

    void work(std::unique_ptr<uint8_t[]> data);
    // Under the lock: opens the file and sizes its blocks.
    void open(PreparedFile& file);
    // Under the lock: the blocks of a dropped file no longer count against the budget.
    // Both give true when a worker stopped by the budget is to be woken.
    bool releaseHeld(PreparedFile& file);
    bool release(PreparedFile::Block& block);
    // Under the lock: the next block to make, or null (none queued, or the budget is full).
    std::shared_ptr<PreparedFile> nextBlock(uint32_t& index);

    const bool compress_;
    KeyContext key_;
    size_t budget_;
    std::mutex mutex_;
    // Workers wait for a file to be queued, or for the budget once it has stopped them;
    // the engine waits for the block it writes next. Each side is woken only when it waits
    // for what came: a wake-up costs the engine's thread more than writing a small file.
    std::condition_variable workReady_;
    std::condition_variable blockDone_;
    unsigned workersWaiting_ = 0;
    bool budgetFull_ = false;  // a worker found the budget full since the last release
    bool writerWaiting_ = false;
    std::deque<std::shared_ptr<PreparedFile>> queue_;
    size_t scan_ = 0;  // queue_ before it: every block handed out, or dropped
    size_t held_ = 0;  // source bytes of blocks begun and not yet released
    bool stop_ = false;
    bool enabled_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace packvault
