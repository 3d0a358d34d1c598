/*
 * Errors are gathered per file or for the whole session, then folded into one domain, code and
 * info dictionary. The tests first pin the folding of a single ZEMWLError, then the registries
 * that keep such errors under a key and fold them on request. Writers either store a finished
 * error or edit the stored one through a callback, and readers get copies. The last test runs both
 * sides on several threads at once.
 */
#include "model/error_registry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zem {
namespace {

using plat::plist::Dict;
using plat::plist::Value;

TEST(ErrorFolding, FoldsNoneOneAndSeveralEntries) {
    // Without entries there is nothing to fold, so callers must test the result before reading it.
    ZEMWLError none(kUploadErrorDomain);
    EXPECT_FALSE(none.error());

    ZEMWLError sessionWide(kUploadErrorDomain);
    // A nullopt file number addresses the session-wide entry. As the sole entry it is folded flat:
    // its code becomes the error's code, and key_error_id holds a fixed text where a file's entry
    // would hold its number.
    sessionWide.setCode(2, std::nullopt);
    sessionWide.setInfo(Value("Device disconnected"), kLocalizedDescriptionKey, std::nullopt);
    auto folded = sessionWide.error();
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->domain, "UploadError");
    EXPECT_EQ(folded->code, 2);
    EXPECT_EQ(folded->userInfo, (Dict{{"key_error_code", int64_t{2}},
                                      {"NSLocalizedDescription", "Device disconnected"},
                                      {"key_error_id", "MultiSessionErrorInformation"}}));

    // An entry exists as soon as a message or info is set, even if no code ever is; the folded
    // code is then 0, so 0 does not mean "no error".
    ZEMWLError oneFileNoCode(kDownloadErrorDomain);
    oneFileNoCode.setErrorMessage("Create file failed", 7);
    oneFileNoCode.setInfo(Value("/tmp/x"), kErrorFilePathKey, 7);
    folded = oneFileNoCode.error();
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->code, 0);
    EXPECT_EQ(folded->userInfo.at("key_error_id"), Value(int64_t{7}));
    EXPECT_EQ(folded->userInfo.at("key_error_description"), Value("Create file failed"));
    EXPECT_EQ(folded->userInfo.at("key_error_file_path"), Value("/tmp/x"));

    // With more than one entry no single code fits, so the fold reports -65535 and nests one
    // dictionary per entry, keyed by the file number as text. Here 6 and 112 stay readable under
    // "1" and "2", beside the session-wide message.
    ZEMWLError several(kUploadErrorDomain);
    several.setCode(6, 1);
    several.setCode(112, 2);
    several.setErrorMessage("Local User Abort", std::nullopt);
    folded = several.error();
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->code, -65535);
    ASSERT_EQ(folded->userInfo.size(), 3u);
    EXPECT_EQ(folded->userInfo.at("1").get<Dict>()->at("key_error_code"), Value(int64_t{6}));
    EXPECT_EQ(folded->userInfo.at("2").get<Dict>()->at("key_error_code"), Value(int64_t{112}));
    EXPECT_TRUE(folded->userInfo.count("MultiSessionErrorInformation"));
    EXPECT_EQ(several.codeForFile(2), 112);
    // Asking for an unknown file gives 0 and must not add an entry; the count below stays at 3.
    EXPECT_EQ(several.codeForFile(3), 0);
    EXPECT_EQ(several.errorMessageForFile(std::nullopt), "Local User Abort");
    EXPECT_EQ(several.errorCount(), 3u);
}

TEST(ErrorRegistry, ClientRegistryStoresCopiesAndFoldsEveryEntry) {
    WLClientErrorHandler registry;
    EXPECT_FALSE(registry.stringForErrorCode(2));
    EXPECT_FALSE(registry.errorForKey(kAllSessionsKey));

    ZEMWLError abort(kUploadErrorDomain);
    abort.setCode(1, std::nullopt);
    abort.setErrorMessage("Local User Abort", std::nullopt);
    registry.setError(abort, kAllSessionsKey);
    // The first update finds no error under key 5 and creates one in the given domain. The second
    // edits that same error, leaving two entries: code 5 session-wide and code 6 for file 1.
    registry.updateError(ErrorRegistryKey{uint32_t{5}}, kUploadErrorDomain, [](ZEMWLError& e) { e.setCode(5, std::nullopt); });
    registry.updateError(ErrorRegistryKey{uint32_t{5}}, kUploadErrorDomain, [](ZEMWLError& e) { e.setCode(6, 1); });

    auto copy = registry.errorForKey(kAllSessionsKey);
    ASSERT_TRUE(copy);
    copy->setCode(99, std::nullopt);  // changing the copy leaves the registry alone
    EXPECT_EQ(registry.errorForKey(kAllSessionsKey)->codeForFile(std::nullopt), 1);
    EXPECT_EQ(registry.errorForKey(ErrorRegistryKey{uint32_t{5}})->errorCount(), 2u);
    // One folded error comes out per key, not per entry: three entries under two keys give two.
    EXPECT_EQ(registry.errors().size(), 2u);

    registry.removeErrorForKey(kDownloadKey);  // absent: nothing changes
    EXPECT_EQ(registry.errors().size(), 2u);
    registry.removeErrorForKey(kAllSessionsKey);
    EXPECT_EQ(registry.errors().size(), 1u);
    registry.clearAllError();
    EXPECT_TRUE(registry.errors().empty());

    // The plain ZEMWLErrorHandler accepts setError but keeps nothing, so the lookup stays empty.
    ZEMWLErrorHandler common;
    common.setError(abort, kAllSessionsKey);
    EXPECT_FALSE(common.errorForKey(kAllSessionsKey));
}

TEST(ErrorRegistry, ServerTexts) {
    WLServerErrorHandler server;
    EXPECT_EQ(server.stringForErrorCode(2), "The specified path is already exist.");
    EXPECT_EQ(server.stringForErrorCode(3), "The specified path is not exist.");
    EXPECT_EQ(server.stringForErrorCode(8), "The path is not a directory.");
    // 258 is 0x102: cut to one byte it would become 2 and wrongly find a text.
    EXPECT_FALSE(server.stringForErrorCode(5));
    EXPECT_FALSE(server.stringForErrorCode(258));
}

TEST(ErrorRegistry, ConcurrentWritersAndReadersLoseNothing) {
    WLClientErrorHandler registry;
    const ErrorRegistryKey key{uint32_t{9}};
    constexpr int kWriters = 4, kPerWriter = 100;
    // File numbers run from 1 to 400 without repeats (writer 3 at i = 99 gives 3 * 100 + 99 + 1),
    // so a lost update shows up as a count below 400. Each writer needs its own copy of w, because
    // the loop goes on changing it.
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i)
                registry.updateError(key, kDownloadErrorDomain, [&](ZEMWLError& e) { e.setCode(i, w * kPerWriter + i + 1); });
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kPerWriter / 2; ++i) {
            // The reader may run before the first write, so an absent error is normal here.
            if (auto e = registry.errorForKey(key)) (void)e->error();
            (void)registry.errors();
            if (i % 10 == 0) registry.removeErrorForKey(kDownloadKey);
        }
    });
    // Join before counting, and before registry and key go out of scope, since the threads hold
    // references to both.
    for (auto& t : threads) t.join();
    EXPECT_EQ(registry.errorForKey(key)->errorCount(), size_t{kWriters * kPerWriter});
    EXPECT_EQ(registry.errors().front().code, -65535);
}

}  // namespace
}  // namespace zem
