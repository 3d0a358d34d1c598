// Every value shape crosses a real bus (a private dbus-daemon) unchanged: the daemon's bus
// proxy of the application's delegate on one connection, the application's exported
// delegate on another, each with its own unique name.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "private_bus.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/delegate_proxies.hpp"

namespace zem::service {
namespace {

using plat::plist::Array;
using plat::plist::Dict;
using plat::plist::Value;
using test::eventually;

UnixSeconds at(int64_t s) { return UnixSeconds(std::chrono::seconds(s)); }

// The application's side: keeps what arrived and answers confirmations as told.
class Recording final : public DirHandleCallbacks {
public:
    // Callbacks arrive on the event loop thread of the application's connection while the test
    // reads on its own, so both sides lock. It is public so that a test can hold it over several
    // checks. It is not recursive: count() and waitCalls() must not be called while it is held.
    std::mutex m;
    // Counts callbacks of every kind together, so a test that mixes them waits for the running
    // total and not for a number per method.
    int calls = 0;
    std::vector<ZEMRemoteFileWrapper> items;
    int64_t freeSpace = 0;
    // The "unset" start values tell "nothing arrived" from "nil arrived": a nullopt or an empty
    // string is seen only if a callback really stored it.
    std::optional<std::string> message{"unset"};
    std::optional<FoldedError> error{FoldedError{"unset", 0, {}}};
    std::vector<FoldedError> errors;
    std::vector<ZEMVolumeInfo> volumes;
    Dict misc;
    std::string name{"unset"};
    std::vector<MultipleFileData> entries;
    // What the confirmations below return. A test fills these in before it calls the proxy, and
    // nullopt is an answer of its own, distinct from an empty list.
    std::optional<std::vector<uint32_t>> uploadAnswer;
    std::optional<std::vector<MultipleFileData>> downloadAnswer;

    int count() {
        std::lock_guard l(m);
        return calls;
    }
    void fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& i, int64_t f,
                                            const std::optional<std::string>& msg) override {
        std::lock_guard l(m);
        // The count goes up under the same lock as the fields, so whoever sees the new count also
        // finds the values of that call in place.
        items = i, freeSpace = f, message = msg, ++calls;
    }
    void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& e) override {
        std::lock_guard l(m);
        error = e, ++calls;
    }
    void fileManagerFinishDownload(const std::vector<FoldedError>& e) override {
        std::lock_guard l(m);
        errors = e, ++calls;
    }
    void fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& v) override {
        std::lock_guard l(m);
        volumes = v, ++calls;
    }
    void fileManagerDidUpdateRemoteMiscInfo(const Dict& d) override {
        std::lock_guard l(m);
        misc = d, ++calls;
    }
    void fileManagerRemoteDidLoginWithName(const std::string& n) override {
        std::lock_guard l(m);
        name = n, ++calls;
    }
    // Stores the question and returns the prepared answer in one go. The number in the second
    // argument is ignored, so no test here checks that it crosses.
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>& e, uint32_t) override {
        std::lock_guard l(m);
        entries = e, ++calls;
        return uploadAnswer;
    }
    std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(const std::vector<MultipleFileData>& e,
                                                                           uint32_t) override {
        std::lock_guard l(m);
        entries = e, ++calls;
        return downloadAnswer;
    }
};

class ValueRoundTrip : public ::testing::Test {
protected:
    // The object is exported before the proxy that targets it exists, so no call can reach the
    // application too early. The proxy addresses the application by its unique name, which is
    // known only once that connection is up.
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        app = bus.connect();
        daemon = bus.connect();
        exported = std::make_unique<DirHandleDelegateObject>(*app, "/MainController", recording);
        proxy = std::make_unique<BusDirHandleDelegate>(*daemon, app->getUniqueName(), "/MainController");
    }
    // The proxy and the exported object were built on references to the connections, so they go
    // first, while the loops still run; only then are the loops stopped.
    void TearDown() override {
        proxy.reset();
        exported.reset();
        daemon->leaveEventLoop();
        app->leaveEventLoop();
    }
    // Waits for the n-th callback (oneway calls arrive later).
    void waitCalls(int n) { ASSERT_TRUE(eventually([&] { return recording->count() >= n; })); }

    // Declared first and so destroyed last: the connections close before the private dbus-daemon
    // is stopped.
    test::PrivateBus bus;
    std::unique_ptr<sdbus::IConnection> app, daemon;
    // Shared with the exported object, while the test keeps its own pointer to read from. gtest
    // builds a new fixture for each test, so the count starts at 0 every time.
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::unique_ptr<DirHandleDelegateObject> exported;
    std::unique_ptr<BusDirHandleDelegate> proxy;
};

// Builds one listing item. An optional left empty leaves its attribute unset, which must stay
// apart from a zero size or date; a flag that is false likewise leaves its attribute at the
// default.
ZEMRemoteFileWrapper item(const std::string& path, const std::string& name, std::optional<FileType> type,
                          std::optional<uint64_t> size, std::optional<int64_t> created, std::optional<int64_t> modified,
                          std::optional<int64_t> accessed, bool hidden = false, bool readOnly = false, bool system = false) {
    // With an empty path the wrapper is built from the name alone, and the next call then sets the
    // full path back to empty. That gives the "named-only" item a name without a path.
    auto w = ZEMRemoteFileWrapper::fromPath(path.empty() ? name : path, type == FileType::directory, false);
    w.setFullPath(path);
    w.setFilenameLocally(name);
    FileAttributes a;
    a.type = type;
    a.size = size;
    if (created) a.creationDate = at(*created);
    if (modified) a.modificationDate = at(*modified);
    if (readOnly) a.appendOnly = true;
    if (system) a.ownerAccountName = "root";
    w.setFileAttributes(a);
    w.setIsHidden(hidden);
    if (accessed) w.setLastAccessDate(at(*accessed));
    return w;
}

TEST_F(ValueRoundTrip, ListingItemsKeepEveryFieldAndTheMessageItsNil) {
    // Picked for the edges: a folder with no size or dates, a creation date of 0 beside an access
    // date before 1970 (-5), a size of 0, non-ASCII text, and a size of 2^40, which does not fit
    // in 32 bits.
    const std::vector<ZEMRemoteFileWrapper> sent = {
        item("/Users/a/Projects", "Projects", FileType::directory, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        item("/Users/a/link", "link", FileType::symbolicLink, 12, 0, 1700000000, -5),
        item("/Users/a/r\u00e9sum\u00e9.pdf", "r\u00e9sum\u00e9.pdf", FileType::regular, 0, 1, std::nullopt, std::nullopt,
             true, true, true),
        item("", "named-only", FileType::regular, uint64_t(1) << 40, std::nullopt, std::nullopt, std::nullopt),
    };
    struct Case {
        std::optional<std::string> message;
    } cases[] = {{std::nullopt}, {std::string("/x:Query remote directory failed")}};
    int n = 0;
    for (const auto& c : cases) {
        proxy->fileManagerRemoteDidQueryDirectory(sent, -7, c.message);
        waitCalls(++n);
        // Taken only after the wait, which needs the mutex itself, and released at the end of each
        // round so that the next callback can store its values.
        std::lock_guard l(recording->m);
        EXPECT_EQ(recording->message, c.message);
        EXPECT_EQ(recording->freeSpace, -7);
        // Fatal on purpose: the loop below indexes the received items by the positions of the sent
        // ones.
        ASSERT_EQ(recording->items.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto &a = sent[i], &b = recording->items[i];
            SCOPED_TRACE(a.filename());
            EXPECT_EQ(b.fullPath(), a.fullPath());
            EXPECT_EQ(b.filename(), a.filename());
            EXPECT_EQ(b.isDirectory(), a.isDirectory());
            EXPECT_EQ(b.isSymbolicLink(), a.isSymbolicLink());
            EXPECT_EQ(b.isHidden(), a.isHidden());
            EXPECT_EQ(b.isReadOnly(), a.isReadOnly());
            EXPECT_EQ(b.isSystemFile(), a.isSystemFile());
            EXPECT_EQ(b.fileAttributes().size, a.fileAttributes().size);
            EXPECT_EQ(b.creationDate(), a.creationDate());
            EXPECT_EQ(b.lastModificationDate(), a.lastModificationDate());
            EXPECT_EQ(b.lastAccessDate(), a.lastAccessDate());
        }
    }
}

TEST_F(ValueRoundTrip, ErrorsNilAndNestedCrossUnchanged) {
    Dict nested{{"key_error_file_path", Value("/a/b")}, {"n", Value(int64_t{-65535})}};
    // One entry for each kind of value: string, dictionary inside dictionary, mixed array,
    // boolean, real, bytes with zeros in them, and an empty string. 0.25 is exact in binary, so
    // comparing for equality is sound.
    FoldedError rich{"UploadError", -65535, Dict{{"NSLocalizedDescription", Value("Several files failed")},
                                                 {"MultiSessionErrorInformation", Value(Dict{{"3", Value(nested)}})},
                                                 {"list", Value(Array{Value("x"), Value(int64_t{4})})},
                                                 {"flag", Value(true)},
                                                 {"ratio", Value(0.25)},
                                                 {"bytes", Value(plat::plist::Data{0, 1, 0})},
                                                 {"empty", Value("")}}};
    // No error at all, an error whose dictionary is empty, and the full one: three states that
    // must not merge on the way.
    const std::optional<FoldedError> cases[] = {std::nullopt, FoldedError{"DownloadError", 112, {}}, rich};
    int n = 0;
    for (const auto& sent : cases) {
        proxy->fileManagerFinishRemoveRemoteItems(sent);
        waitCalls(++n);
        std::lock_guard l(recording->m);
        EXPECT_EQ(recording->error, sent);
    }
    proxy->fileManagerFinishDownload({rich, FoldedError{"DownloadError", 6, {}}});
    // The three rounds above left n at 3, so this waits for the fourth callback.
    waitCalls(++n);
    std::lock_guard l(recording->m);
    EXPECT_EQ(recording->errors, (std::vector<FoldedError>{rich, FoldedError{"DownloadError", 6, {}}}));
}

TEST_F(ValueRoundTrip, ConfirmationsKeepNilApartFromEmpty) {
    const std::vector<MultipleFileData> existing = {{3, "/src/a", "/dst/a"}, {7, "/src/\u00fc", "/dst/\u00fc"}};
    const std::optional<std::vector<uint32_t>> uploads[] = {std::nullopt, std::vector<uint32_t>{},
                                                            std::vector<uint32_t>{3, 7}};
    for (const auto& answer : uploads) {
        recording->uploadAnswer = answer;
        // No wait is needed: the answer comes from the handler, so once it is back the entries
        // have been stored too.
        EXPECT_EQ(proxy->confirmUploadExistFiles(existing, 101), answer);
        std::lock_guard l(recording->m);
        EXPECT_EQ(recording->entries, existing);
    }
    // The last case returns only the second of the two entries, so echoing the question back would
    // not pass.
    const std::optional<std::vector<MultipleFileData>> downloads[] = {std::nullopt, std::vector<MultipleFileData>{},
                                                                      std::vector<MultipleFileData>{existing[1]}};
    for (const auto& answer : downloads) {
        recording->downloadAnswer = answer;
        EXPECT_EQ(proxy->confirmDownloadExistFiles(existing, 102), answer);
    }
}

TEST_F(ValueRoundTrip, MiscInfoVolumesAndStrings) {
    // Missing keys stay missing; drives cross as a list of dictionaries.
    Dict misc{{"remoteComputerName", Value("left")},
              {"remoteOSVersion", Value(int64_t{16})},
              {"drivesInfos", Value(Array{Value(Dict{{"letter", Value("/")}, {"totalSpace", Value(int64_t{100})}}),
                                          Value(Dict{{"letter", Value("/home")}})})},
              {"desktopBackgroundColor", Value(Array{Value(0.0), Value(0.5), Value(1.0)})}};
    proxy->fileManagerDidUpdateRemoteMiscInfo(misc);
    // The full dictionary goes first so that the empty one has something to replace; misc starts
    // out empty, and a lone empty call would prove nothing. The checks follow without a wait, so
    // they rely on the call returning after the handler has run.
    proxy->fileManagerDidUpdateRemoteMiscInfo({});
    {
        std::lock_guard l(recording->m);
        EXPECT_TRUE(recording->misc.empty());
    }
    proxy->fileManagerDidUpdateRemoteMiscInfo(misc);
    {
        std::lock_guard l(recording->m);
        EXPECT_EQ(recording->misc, misc);
    }
    // Read from the recorder instead of assumed, so misc calls can be added above without
    // adjusting the number waited for.
    const int before = recording->count();
    // The second volume has an empty name and a path with a backslash, which must cross as it is.
    std::vector<ZEMVolumeInfo> volumes = {ZEMVolumeInfo("/", "System", 18, false), ZEMVolumeInfo("C:\\", "", 0x01, true)};
    proxy->fileManagerRemoteDidUpdateDrivesInfo(volumes);
    waitCalls(before + 1);
    for (const std::string& name : {std::string(), std::string("M\u00fcller's Mac")}) {
        // Read before the lock further down is taken, since count() takes the same mutex.
        const int n = recording->count();
        proxy->fileManagerRemoteDidLoginWithName(name);
        waitCalls(n + 1);
        std::lock_guard l(recording->m);
        EXPECT_EQ(recording->name, name);
    }
    // The volumes can be checked this late because the login callbacks in between write only the
    // name and the count.
    std::lock_guard l(recording->m);
    EXPECT_EQ(recording->volumes, volumes);
}

}  // namespace
}  // namespace zem::service
