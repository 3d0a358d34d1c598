// Closing and opening the link again through the cable server, with the server choosing
// this side's end: the end a closed link gave back is free for the next open at once, and
// an open that found no free end succeeds once one is free, without a close in between.

#include <gtest/gtest.h>

#include <unistd.h>

#include "link/link_context.hpp"
#include "link/link_fixture.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/temp_dir.hpp"

namespace qor::test {
namespace {

class ReopenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = plat::privateTempDir("linkdesk-test");
        ASSERT_TRUE(dir.ok());
        path = (*dir / ("reopen-" + std::to_string(::getpid()) + ".sock")).string();
        cable = std::make_shared<plat::cable::EmulatedCable>();
        server = std::make_unique<plat::cable::CableServer>(cable);
        ASSERT_TRUE(server->listen(path).ok());
        LinkContextOptions o;
        o.discovery = [p = path] { return std::make_shared<plat::cable::CableSocketDiscovery>(p, plat::cable::kAssignEnd); };
        o.center = &center;
        o.infoPlist = infoPlist();
        o.startPollThread = false;
        link = std::make_unique<LinkContext>(std::move(o));
    }
    void TearDown() override {
        link.reset();
        server->stop();
    }
    LogCapture quiet;
    plat::NotificationCenter center;
    std::string path;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::unique_ptr<plat::cable::CableServer> server;
    std::unique_ptr<LinkContext> link;
};

TEST_F(ReopenTest, ReopensTwoHundredTimesWhileTheFarEndIsHeld) {
    plat::cable::CableSocketDiscovery far(path, 1);
    ASSERT_EQ(far.end(), 1);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(link->open(), 1) << "open " << i;
        EXPECT_TRUE(cable->channelOpen(0));
        link->close();
    }
}

TEST_F(ReopenTest, AnOpenWithoutAFreeEndSucceedsOnceOneIsFree) {
    auto first = plat::cable::CableControlClient::connect(path, 0);
    auto second = plat::cable::CableControlClient::connect(path, 1);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(link->open(), 0);
    first->reset();
    EXPECT_EQ(link->open(), 1);
    EXPECT_TRUE(cable->channelOpen(0));
}

}  // namespace
}  // namespace qor::test
