#pragma once
// Serves one EmulatedCable on a Unix socket so that separate processes (two daemons, a
// test and a daemon) share one cable. Only processes of the same user are served. The
// socket file is created 0600; a stale socket file at the path (nobody accepts on it) is
// replaced, a socket another server still serves and anything else at the path are refused.

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cable/emulated_cable.hpp"
#include "platform/core/result.hpp"

namespace plat::cable {

class CableServer {
public:
    explicit CableServer(std::shared_ptr<EmulatedCable> cable);
    ~CableServer();
    CableServer(const CableServer&) = delete;
    CableServer& operator=(const CableServer&) = delete;

    Result<void> listen(const std::filesystem::path& socketPath);
    // Closes every connection and waits for their threads; idempotent.
    void stop();

    const std::filesystem::path& path() const { return path_; }
    EmulatedCable& cable() { return *cable_; }

private:
    struct Connection;
    void acceptLoop();
    void serve(Connection& c);
    void serveControl(Connection& c, int end);
    void serveEvents(Connection& c, int end, const CableMatch& match);
    void serveChannel(Connection& c, int end, const std::string& identity);
    int claimEnd(int wanted);
    void releaseEnd(int end);
    void reap(bool all);
    bool stopping();

    std::shared_ptr<EmulatedCable> cable_;
    std::filesystem::path path_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int claims_[2] = {0, 0};
    bool stopping_ = false;
};

}  // namespace plat::cable
