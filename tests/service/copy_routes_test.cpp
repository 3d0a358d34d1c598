// Which client gets which copy's callbacks: clients by bus name, the application among them
// (or not), and the copies they and others ask for.

#include <gtest/gtest.h>

#include <map>

#include "daemon/service/copy_routes.hpp"

namespace zem::service {
namespace {

// A client's delegate: writes down what reaches it and answers every question "replace".
class Client final : public ZEMTransferDelegate {
public:
    void fileManagerMultipleUploaWillStart() override { seen.push_back("upload starts"); }
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>&, uint32_t) override {
        seen.push_back("asked upload");
        return std::vector<uint32_t>{};
    }
    void uploadFilePercentage(const std::string&, double, uint32_t) override { seen.push_back("percentage"); }
    void fileManagerMultipleUploadDidFinish() override { seen.push_back("upload ends"); }
    std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                           uint32_t) override {
        seen.push_back("asked download");
        return existing;
    }
    void fileManagerFinishDownload(const std::vector<FoldedError>&) override { seen.push_back("download ends"); }
    std::vector<std::string> seen;
};

class Routes : public ::testing::Test {
protected:
    // Registers a client under `name`.
    std::shared_ptr<Client> add(const std::string& name) { return clients[name] = std::make_shared<Client>(); }
    void leave(const std::string& name) { clients.erase(name); }

    std::map<std::string, std::shared_ptr<Client>> clients;
    std::string application;
    CopyRoutes routes{[this](const std::string& name) -> std::shared_ptr<ZEMTransferDelegate> {
                          auto it = clients.find(name);
                          return it == clients.end() ? nullptr : it->second;
                      },
                      [this] { return application; }};
};

// A whole copy as the transfer manager drives its route: start, the question, a report, the end.
void copy(ZEMTransferDelegate& route, bool& replaced) {
    route.fileManagerMultipleUploaWillStart();
    replaced = route.confirmUploadExistFiles({}, 7).has_value();
    route.uploadFilePercentage("/f", 0.5, 7);
    route.fileManagerMultipleUploadDidFinish();
}

TEST_F(Routes, EachCopyGoesToItsOwnClientTheApplicationOrNobody) {
    const std::vector<std::string> whole{"upload starts", "asked upload", "percentage", "upload ends"};
    struct Case {
        const char* what;
        std::vector<std::string> registered;  // clients with a delegate
        std::string application;              // the application's bus name ("" none)
        std::string starter;                  // who asks for the copy ("" the daemon)
        CopyRoute::To to;
        std::string told;  // the client told of it ("" nobody)
    } cases[] = {
        {"ctl beside the application", {":1.ctl", ":1.app"}, ":1.app", ":1.ctl", CopyRoute::To::starter, ":1.ctl"},
        {"ctl alone", {":1.ctl"}, "", ":1.ctl", CopyRoute::To::starter, ":1.ctl"},
        {"the application's own", {":1.ctl", ":1.app"}, ":1.app", ":1.app", CopyRoute::To::starter, ":1.app"},
        {"busctl beside ctl and the application", {":1.ctl", ":1.app"}, ":1.app", ":1.busctl", CopyRoute::To::application, ":1.app"},
        {"busctl beside ctl alone", {":1.ctl"}, "", ":1.busctl", CopyRoute::To::nobody, ""},
        {"busctl, the application without a file-manager delegate", {":1.ctl"}, ":1.app", ":1.busctl", CopyRoute::To::nobody, ""},
        {"a paste with the application", {":1.ctl", ":1.app"}, ":1.app", "", CopyRoute::To::application, ":1.app"},
        {"a paste beside ctl alone", {":1.ctl"}, "", "", CopyRoute::To::nobody, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clients.clear();
        for (const auto& name : c.registered) add(name);
        application = c.application;
        auto route = routes.open(c.starter);
        EXPECT_EQ(route->to(), c.to);
        bool replaced = false;
        copy(*route, replaced);
        // Nobody to ask: the question cancels; someone asked: their answer.
        EXPECT_EQ(replaced, !c.told.empty());
        for (const auto& [name, client] : clients)
            EXPECT_EQ(client->seen, name == c.told ? whole : std::vector<std::string>{}) << name;
    }
}

TEST_F(Routes, DownloadQuestionsCancelWithNobodyToAsk) {
    auto route = routes.open(":1.busctl");
    const std::vector<MultipleFileData> existing(1);
    EXPECT_FALSE(route->confirmDownloadExistFiles(existing, 3).has_value());
    auto ctl = add(":1.ctl");
    EXPECT_EQ(routes.open(":1.ctl")->confirmDownloadExistFiles(existing, 4)->size(), 1u);
}

TEST_F(Routes, AClientArrivingLaterNeverTakesOverACopy) {
    // busctl's copy starts with nobody to ask; the application registers meanwhile.
    auto busctl = routes.open(":1.busctl");
    auto app = add(":1.app");
    application = ":1.app";
    bool replaced = true;
    copy(*busctl, replaced);
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(app->seen.empty());
    // Nor does a second ctl take the first one's copy, nor the first one's end the second's.
    auto ctl1 = add(":1.ctl1");
    auto first = routes.open(":1.ctl1");
    auto ctl2 = add(":1.ctl2");
    auto second = routes.open(":1.ctl2");
    first->fileManagerFinishDownload({});
    EXPECT_EQ(ctl1->seen, std::vector<std::string>{"download ends"});
    EXPECT_TRUE(ctl2->seen.empty());
    second->fileManagerFinishDownload({});
    EXPECT_EQ(ctl2->seen, std::vector<std::string>{"download ends"});
}

TEST_F(Routes, AClientThatLeftIsToldNothingAndItsOwnCopiesAreTheOnesToStop) {
    add(":1.ctl");
    add(":1.app");
    application = ":1.app";
    auto own = routes.open(":1.ctl");
    auto appOwn = routes.open(":1.app");
    auto borrowed = routes.open(":1.busctl");
    auto paste = routes.open("");
    EXPECT_EQ(routes.ownedBy(":1.ctl"), std::vector<std::shared_ptr<CopyRoute>>{own});
    // The application's leaving stops its own copy, not those it was told of for others.
    EXPECT_EQ(routes.ownedBy(":1.app"), std::vector<std::shared_ptr<CopyRoute>>{appOwn});
    EXPECT_TRUE(routes.ownedBy(":1.busctl").empty());
    leave(":1.app");
    // A copy going on without its client: nothing is told, the questions cancel.
    bool replaced = true;
    copy(*borrowed, replaced);
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(paste->confirmUploadExistFiles({}, 1).has_value());
    // A route ended with its copy is forgotten.
    own.reset();
    EXPECT_TRUE(routes.ownedBy(":1.ctl").empty());
}

TEST_F(Routes, AStopReachesTheCallersOwnCopiesAndForTheApplicationThoseItIsToldOf) {
    add(":1.ctl");
    add(":1.app");
    application = ":1.app";
    const std::map<std::string, std::shared_ptr<ZEMTransferDelegate>> copies{
        {"ctl's", routes.open(":1.ctl")},
        {"the application's", routes.open(":1.app")},
        {"busctl's", routes.open(":1.busctl")},
        {"a paste", routes.open("")},
        {"unrouted", routes.unrouted()},
        {"no delegate", nullptr},
    };
    struct Case {
        const char* caller;
        std::vector<std::string> stopped;
    } cases[] = {
        // The application's Cancel stops what its panels show, never ctl's copy beside it.
        {":1.app", {"a paste", "busctl's", "no delegate", "the application's", "unrouted"}},
        // ctl stops its own copy alone.
        {":1.ctl", {"ctl's"}},
        // A bare caller stops what it asked for itself (busctl's own connection).
        {":1.busctl", {"busctl's"}},
        // Another bare caller stops nothing.
        {":1.other", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        const auto reaches = routes.stopReach(c.caller);
        std::vector<std::string> stopped;
        for (const auto& [what, reportTo] : copies)
            if (reaches(reportTo)) stopped.push_back(what);
        EXPECT_EQ(stopped, c.stopped);
    }
    // With no application, nobody's stop reaches the copies nobody is told of.
    application.clear();
    EXPECT_FALSE(routes.stopReach(":1.app")(copies.at("a paste")));
    EXPECT_FALSE(routes.stopReach(":1.app")(nullptr));
    EXPECT_TRUE(routes.stopReach(":1.ctl")(copies.at("ctl's")));
}

TEST_F(Routes, UnroutedCopiesFollowTheApplicationAtEachCallback) {
    auto unrouted = routes.unrouted();
    EXPECT_FALSE(unrouted->confirmUploadExistFiles({}, 1).has_value());
    auto app = add(":1.app");
    application = ":1.app";
    EXPECT_TRUE(unrouted->confirmUploadExistFiles({}, 1).has_value());
    EXPECT_EQ(app->seen, std::vector<std::string>{"asked upload"});
    application.clear();
    EXPECT_FALSE(unrouted->confirmUploadExistFiles({}, 1).has_value());
}

}  // namespace
}  // namespace zem::service
