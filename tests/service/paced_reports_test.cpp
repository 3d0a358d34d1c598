// A copy's progress reports to a client that serves them slowly: over a real bus, the
// daemon's proxy of the application's delegate never builds a backlog of percentages in
// front of the reports that tell what happened, and none of those is left out.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "private_bus.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/delegate_proxies.hpp"

namespace zem::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An application whose window takes `perReport` to show each percentage.
class SlowWindow final : public DirHandleCallbacks {
public:
    explicit SlowWindow(std::chrono::milliseconds perReport) : perReport_(perReport) {}
    void downloadFilePercentage(const std::string&, double, uint32_t) override {
        std::this_thread::sleep_for(perReport_);
        std::lock_guard l(m_);
        ++percentages_;
    }
    void uploadFilePercentage(const std::string&, double, uint32_t) override {
        std::this_thread::sleep_for(perReport_);
        std::lock_guard l(m_);
        ++percentages_;
    }
    void downloadFileDidFinish(const std::string&, uint32_t) override {
        std::lock_guard l(m_);
        ++finished_;
    }
    void fileManagerFinishDownload(const std::vector<FoldedError>&) override {
        std::lock_guard l(m_);
        ended_ = true;
    }
    int percentages() {
        std::lock_guard l(m_);
        return percentages_;
    }
    int finished() {
        std::lock_guard l(m_);
        return finished_;
    }
    bool ended() {
        std::lock_guard l(m_);
        return ended_;
    }

private:
    const std::chrono::milliseconds perReport_;
    std::mutex m_;
    int percentages_ = 0;
    int finished_ = 0;
    bool ended_ = false;
};

class PacedReports : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds perReport) {
        ASSERT_TRUE(bus.ok());
        window = std::make_shared<SlowWindow>(perReport);
        app = bus.connect();
        daemon = bus.connect();
        exported = std::make_unique<DirHandleDelegateObject>(*app, "/MainController", window);
        proxy = std::make_unique<BusDirHandleDelegate>(*daemon, app->getUniqueName(), "/MainController");
    }
    void TearDown() override {
        proxy.reset();
        exported.reset();
        if (daemon) daemon->leaveEventLoop();
        if (app) app->leaveEventLoop();
    }

    test::PrivateBus bus;
    std::shared_ptr<SlowWindow> window;
    std::unique_ptr<sdbus::IConnection> app, daemon;
    std::unique_ptr<DirHandleDelegateObject> exported;
    std::unique_ptr<BusDirHandleDelegate> proxy;
};

// A download of many small files: each file's percentage and arrival, as fast as the daemon
// writes them, then the end. Unpaced, the end would come after 2000 percentages of 20 ms.
TEST_F(PacedReports, SlowClientGetsTheEndAtOnceAndEveryArrival) {
    start(20ms);
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        proxy->downloadFilePercentage("/local/f" + std::to_string(i), 1.0, uint32_t(i));
        proxy->downloadFileDidFinish("/local/f" + std::to_string(i), uint32_t(i));
    }
    const auto sent = Clock::now();
    proxy->fileManagerFinishDownload({});
    ASSERT_TRUE(test::eventually([&] { return window->ended(); }, 10s));
    EXPECT_LT(Clock::now() - sent, 3s) << "the end waited behind the percentages";
    EXPECT_EQ(window->finished(), kFiles) << "an arrival was left out";
    EXPECT_GE(window->percentages(), 1);
    EXPECT_LT(window->percentages(), kFiles / 4);
    EXPECT_EQ(size_t(window->percentages()) + proxy->reportsLeftOut(), size_t(kFiles));
}

// A client that keeps up gets every percentage, of a big file sent chunk by chunk.
TEST_F(PacedReports, ClientThatKeepsUpGetsEveryPercentage) {
    start(0ms);
    constexpr int kChunks = 40;
    for (int i = 1; i <= kChunks; ++i) {
        const int before = window->percentages();
        proxy->uploadFilePercentage("/local/big", double(i) / kChunks, 7);
        // The next chunk is read from disk and sent after this one was served and its
        // answer is back.
        ASSERT_TRUE(test::eventually([&] { return window->percentages() > before; }, 5s));
        ASSERT_TRUE(test::eventually([&] { return !proxy->reportUnanswered(); }, 5s));
    }
    EXPECT_EQ(window->percentages(), kChunks);
    EXPECT_EQ(proxy->reportsLeftOut(), 0u);
}

// A client that never answers (its connection stalled) still gets a percentage now and then,
// never a flood: one per bound.
TEST_F(PacedReports, UnansweredReportHoldsTheNextOnesForItsBoundOnly) {
    start(1500ms);
    const auto begin = Clock::now();
    while (Clock::now() - begin < kPacedReportBound + 300ms) {
        proxy->downloadFilePercentage("/local/f", 0.5, 1);
        std::this_thread::sleep_for(5ms);
    }
    // The first is being served, the second went at the bound; the rest were left out.
    ASSERT_TRUE(test::eventually([&] { return window->percentages() >= 2; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(window->percentages(), 2);
}

}  // namespace
}  // namespace zem::service
