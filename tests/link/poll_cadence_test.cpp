// The poll task's pace: a request and its answer between two transporters cost no idle
// sleeps. Both poll threads run on one fake clock whose timed waits give way only after a
// long real grace period, so the fake time a round trip takes counts the naps it waited
// for, whatever the machine's load.

#include <gtest/gtest.h>

#include <algorithm>

#include "link/link_fixture.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

TEST(PollCadence, ARoundTripWaitsForNoIdleSleep) {
    LogCapture quiet;
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, 50ms);
    plat::cable::CableConfig config;
    config.clock = &clock;
    auto cable = std::make_shared<plat::cable::EmulatedCable>(config);
    Endpoint a, b;
    a.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0), &clock);
    b.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 1), &clock);
    ASSERT_TRUE(a.t->Initialize());
    ASSERT_TRUE(b.t->Initialize());
    ASSERT_TRUE(a.log->waitFor(Qor_NotifyRemoteAppActive));
    ASSERT_TRUE(b.log->waitFor(Qor_NotifyRemoteAppActive));

    std::vector<plat::Clock::duration> trips;
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < 12; ++i) {
        const auto request = makePayload(i, 1), answer = makePayload(i, 2);
        const auto start = clock.now();
        ASSERT_GT(a.t->SendData(request.data()), 0);
        ASSERT_TRUE(b.log->waitFor(Qor_NotifyDataIn, i + 1));
        ASSERT_GE(b.t->ReceiveData(got), 0);
        ASSERT_EQ(got, request);
        ASSERT_GT(b.t->SendData(answer.data()), 0);
        ASSERT_TRUE(a.log->waitFor(Qor_NotifyDataIn, i + 1));
        ASSERT_GE(a.t->ReceiveData(got), 0);
        ASSERT_EQ(got, answer);
        trips.push_back(clock.now() - start);
    }
    std::sort(trips.begin(), trips.end());
    // Each side naps briefly once while the other moves the packet; a single idle sleep of
    // 10 ms on either side would exceed this.
    EXPECT_LT(trips[trips.size() / 2], 10ms) << "median round trip "
                                              << std::chrono::duration<double, std::milli>(trips[trips.size() / 2]).count()
                                              << " ms of fake time";
}

}  // namespace
}  // namespace qor::test
