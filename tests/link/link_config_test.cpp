// Where the default endpoint's backend comes from.

#include <gtest/gtest.h>

#include "link/link_config.hpp"
#include "platform/test_dir.hpp"

namespace qor {
namespace {

// Checks how two sources are merged into one backend choice, then that a plist written to disk is
// read back from its place beside the library. The values go straight into chooseBackend, so the
// process environment plays no part.
TEST(LinkConfig, EnvironmentWinsOverTheInfoPlist) {
    plat::plist::Dict d;
    d["CableSocket"] = "/run/plist.sock";
    std::optional<plat::plist::Value> plist;
    plist.emplace(std::move(d));
    const std::optional<plat::plist::Value> none;
    struct Row {
        bool withPlist;
        const char* socketEnv;
        const char* endEnv;
        std::string socket;
        int end;
    };
    // An empty socket variable counts as unset: the fourth row falls back to /run/plist.sock yet
    // still takes end 0. The strings 2 and 01 give -1, the same as no variable.
    const Row rows[] = {
        {false, nullptr, nullptr, "", -1},
        {true, nullptr, nullptr, "/run/plist.sock", -1},
        {true, "/run/env.sock", "1", "/run/env.sock", 1},
        {true, "", "0", "/run/plist.sock", 0},
        {false, "/run/env.sock", "2", "/run/env.sock", -1},
        {false, "/run/env.sock", "01", "/run/env.sock", -1},
    };
    for (const Row& r : rows) {
        auto c = chooseBackend(r.withPlist ? plist : none, r.socketEnv, r.endEnv);
        EXPECT_EQ(c.cableSocket, r.socket);
        EXPECT_EQ(c.cableEnd, r.end);
    }
}

TEST(LinkConfig, InfoPlistBesideTheLibrary) {
    TestDir dir;
    EXPECT_FALSE(readInfoPlist(infoPlistPath(dir.path())).has_value());
    plat::plist::Dict d;
    d["idVendor"] = int64_t(4660);
    std::filesystem::create_directories(dir.path() / "QorTransfer.framework");
    ASSERT_TRUE(plat::plist::writeFile(infoPlistPath(dir.path()), plat::plist::Value(d)).ok());
    // The path is spelled out here to pin the location that infoPlistPath returns.
    auto read = readInfoPlist(dir.path() / "QorTransfer.framework" / "Info.plist");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->find("idVendor")->asInt(), 4660);
}

}  // namespace
}  // namespace qor
