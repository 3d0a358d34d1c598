// The receive thread: reads the peer's packets, reassembles them into commands and hands
// each to the request or the answer handler.

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/core/zem_wl_command_handler.hpp"
#include "platform/core/log.hpp"
#include "protocol/package_commands.hpp"

namespace zem {

namespace {
// How long the idle loop sleeps between reads when no data-in notification wakes it.
constexpr auto kIdlePoll = std::chrono::milliseconds(10);

// An exception that escaped a step of the receive thread: what it said, then the thread's
// stack where it was caught, one frame a line.
void printStackTrace(const char* where, const char* what) {
    plat::logf("%s failed: %s", where, what);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = count > 0 ? ::backtrace_symbols(frames, count) : nullptr;
    if (!symbols) {
        plat::log("No stack trace available.");
        return;
    }
    plat::logf("Stack trace (%d frames):", count);
    for (int i = 0; i < count; ++i) plat::logf("  %s", symbols[i]);
    std::free(symbols);
}
}  // namespace

bool ZEMFileManager::shouldStopReceiveThread() const {
    std::lock_guard lock(receiveMutex_);
    return receiveStop_;
}

bool ZEMFileManager::isReceiveThreadRunning() const {
    std::lock_guard lock(receiveMutex_);
    return receiveRunning_;
}

// Start and stop are decided under one lock together with the thread's own decision to
// end, so an "active" that follows an "offline" within one poll either keeps the thread
// (it had not noticed the stop yet) or starts a new one; never neither.
void ZEMFileManager::startReceiveThread() {
    std::unique_lock lock(receiveMutex_);
    receiveStop_ = false;
    receiveDrain_ = false;
    if (receiveRunning_) return;
    std::thread old = std::move(receiveThread_);
    receiveRunning_ = true;
    lock.unlock();
    if (old.joinable()) old.join();  // it has left its loop already
    lock.lock();
    receiver_->reset();
    receiveThread_ = std::thread([this] { receiveThread(); });
}

void ZEMFileManager::stopReceiveThread(bool join, bool drain) {
    std::thread running;
    {
        std::lock_guard lock(receiveMutex_);
        receiveStop_ = true;
        receiveDrain_ = drain;
        receiveCv_.notify_all();
        if (join) running = std::move(receiveThread_);
    }
    if (running.joinable()) running.join();
}

void ZEMFileManager::receiveThread() {
    for (;;) {
        {
            std::unique_lock lock(receiveMutex_);
            if (receiveStop_) {
                const bool drain = receiveDrain_;
                receiveDrain_ = false;
                lock.unlock();
                if (drain) drainReceived();
                lock.lock();
                // A start while draining wants this thread to go on.
                if (receiveStop_) {
                    receiveRunning_ = false;
                    return;
                }
                continue;
            }
        }
        if (process1Command()) continue;
        std::unique_lock lock(receiveMutex_);
        const uint64_t seen = dataInSeen_;
        receiveCv_.wait_for(lock, kIdlePoll, [&] { return receiveStop_ || dataInSeen_ != seen; });
    }
}

bool ZEMFileManager::process1Command() {
    // Packets read from here on came after every peer session ended so far: none of them
    // completes a command of an ended session.
    if (const uint64_t ended = peerSessionsEnded_.load(); ended != peerSessionsSeen_) {
        peerSessionsSeen_ = ended;
        receiver_->reset();
    }
    std::optional<CommandPtr> command;
    try {
        // The peer's OS byte as it is now: a login just handled gives the next command's order.
        command = receiver_->next(peer_.remoteOSVersion());
    } catch (const std::exception& e) {
        printStackTrace("Receive step", e.what());
    } catch (...) {
        printStackTrace("Receive step", "unknown exception");
    }
    if (!command) return false;
    dispatch(std::move(*command));
    return true;
}

namespace {
std::string handlerName(uint8_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "Handler of command 0x%02X", id);
    return name;
}
}  // namespace
void ZEMFileManager::drainReceived() {
    // Bounded: only what had arrived, never a wait for more.
    constexpr int kMostDrained = 64;
    for (int i = 0; i < kMostDrained; ++i)
        if (!process1Command()) return;
}

void ZEMFileManager::dispatch(CommandPtr command) {
    const uint8_t id = command->commandID();
    // A handler that throws must not end the thread: the peer's next command still counts.
    try {
        if (id == cmd::kDomainFolders || id == cmd::kDriveInfo) {
            // Alone, these come only from a peer of our own family, which sends them after
            // login; from any other peer they come inside a package.
            if (!peer_.remoteIsMacintosh()) {
                plat::log(id == cmd::kDomainFolders ? "Ignore COMMAND_ID_DESKTOP_MYDOCUMENT_INFO..."
                                                    : "Ignore COMMAND_ID_DRIVE_INFO...");
                return;
            }
            client_->handleCommand(*command);
        } else if (id == cmd::kMultipleFilePackage) {
            plat::log("handle multiple file package");
            handleMultipleFilePackage(*command);
        } else if (id < cmd::kFirstReply) {
            server_->handleCommand(*command);
        } else {
            client_->handleCommand(*command);
        }
    } catch (const std::exception& e) {
        printStackTrace(handlerName(id).c_str(), e.what());
    } catch (...) {
        printStackTrace(handlerName(id).c_str(), "unknown exception");
    }
}

void ZEMFileManager::handleMultipleFilePackage(Command& package) {
    auto* p = commandAs<MultipleFilePackage>(&package);
    if (!p) return;
    for (CommandPtr& inner : p->takeCommands()) {
        if (inner->commandID() >= cmd::kFirstReply)
            client_->handleCommand(*inner);
        else
            server_->handleCommand(*inner);
    }
}

}  // namespace zem
