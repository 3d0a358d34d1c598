// Two cores copy a tree to each other and back: every kind of item arrives as itself.

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

constexpr uint64_t kChunk = kFileDataChunkSize;

void makeTree(const fs::path& root) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "a" / "b" / "empty too");
    writeFile(root / "zero", {});
    writeFile(root / "a" / "zero", {});
    writeFile(root / "a" / "b" / "zero", {});
    const std::pair<const char*, uint64_t> sizes[] = {
        {"one", 1}, {"chunk-1", kChunk - 1}, {"chunk", kChunk}, {"chunk+1", kChunk + 1}, {"a/two chunks+1", 2 * kChunk + 1},
    };
    uint32_t seed = 1;
    for (const auto& [name, size] : sizes) writeFile(root / name, patternBytes(size, seed++));
    writeFile(root / "a" / kNfcName, patternBytes(100, seed++));
    writeFile(root / "a" / kNfdName, patternBytes(200, seed++));
    fs::create_symlink("one", root / "relative link");
    fs::create_symlink("../nowhere/at all", root / "a" / "dangling link");
}

TEST_F(TwoTransferCores, ATreeTravelsBothWaysUnchanged) {
    const fs::path tree = a->files() / "tree";
    makeTree(tree);
    // Names travel as NFC link strings: a decomposed name arrives composed.
    auto original = describeTree(tree);
    original["a/r\u00e9sum\u00e9"] = original.at(std::string("a/") + kNfdName);
    original.erase(std::string("a/") + kNfdName);

    // Up from a into b's folder "up" (made on the way).
    ASSERT_TRUE(a->uploadAndWait({tree.string()}, (b->files() / "up").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty())
        << a->recorder->get(a->recorder->uploadErrors).front().code;
    EXPECT_EQ(describeTree(b->files() / "up" / "tree"), original);

    // Down again from b into a's folder "down".
    RemoteItemRef item = a->remoteItem(b->files() / "up" / "tree");
    ASSERT_TRUE(item);
    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({item}, (a->files() / "down").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty())
        << a->recorder->get(a->recorder->downloadErrors).front().code;
    EXPECT_EQ(describeTree(a->files() / "down" / "tree"), original);

    // Nothing temporary is left on either side.
    for (const fs::path& root : {b->files(), a->files() / "down"})
        for (const auto& e : fs::recursive_directory_iterator(root))
            EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
}

TEST_F(TwoTransferCores, ADownloadedBundleExecutableBecomesExecutableOnlyWhenItsPlistNamesIt) {
    auto plist = [](const std::string& executable) {
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>\n";
        return std::vector<uint8_t>(xml.begin(), xml.end());
    };
    const fs::path src = b->files() / "apps";
    writeFile(src / "Name.app" / "Contents" / "info.plist", plist("Name"));
    writeFile(src / "Name.app" / "Contents" / "MacOS" / "Name", patternBytes(64, 1));
    writeFile(src / "Name.app" / "Contents" / "MacOS" / "helper", patternBytes(64, 2));
    writeFile(src / "Other.app" / "Contents" / "Info.plist", plist("Else"));
    writeFile(src / "Other.app" / "Contents" / "MacOS" / "Other", patternBytes(64, 3));
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0644));

    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({a->remoteItem(src / "Name.app"), a->remoteItem(src / "Other.app")},
                                   (a->files() / "down").string()));
    auto mode = [&](const fs::path& p) { return fs::status(a->files() / "down" / p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode("Name.app/Contents/MacOS/Name"), fs::perms(0755));
    EXPECT_EQ(mode("Name.app/Contents/MacOS/helper"), fs::perms(0644));
    EXPECT_EQ(mode("Other.app/Contents/MacOS/Other"), fs::perms(0644));
}

std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// A framework whose links the sender turned into small files holding their targets.
void makeFlattenedFramework(const fs::path& framework) {
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundlePackageType</key><string>FMWK</string>"
                              "<key>CFBundleExecutable</key><string>F</string></dict></plist>\n";
    writeFile(framework / "Versions" / "A" / "Resources" / "Info.plist", textBytes(plist));
    writeFile(framework / "Versions" / "A" / "F", patternBytes(64, 7));
    writeFile(framework / "Versions" / "Current", textBytes("A"));
    writeFile(framework / "F", textBytes("Versions/Current/F"));
    writeFile(framework / "Resources", textBytes("Versions/Current/Resources"));
    for (const auto& e : fs::recursive_directory_iterator(framework))
        if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0644));
}

void expectRepairedFramework(const fs::path& framework) {
    auto link = [&](const char* name) {
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(framework / name)) ? fs::read_symlink(framework / name, ec).string()
                                                                    : std::string("(not a link)");
    };
    EXPECT_EQ(link("Versions/Current"), "A");
    EXPECT_EQ(link("F"), "Versions/Current/F");
    EXPECT_EQ(link("Resources"), "Versions/Current/Resources");
    EXPECT_EQ(fs::status(framework / "Versions" / "A" / "F").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::is_regular_file(framework / "F"));  // through the links, the executable itself
}

TEST_F(TwoTransferCores, AFrameworkWhoseLinksCameAsFilesIsRepairedWhetherDownloadedOrUploadedHere) {
    makeFlattenedFramework(b->files() / "lib" / "F.framework");
    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({a->remoteItem(b->files() / "lib" / "F.framework")}, (a->files() / "down").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
    expectRepairedFramework(a->files() / "down" / "F.framework");

    // The peer's upload into this computer gets the same repair.
    makeFlattenedFramework(a->files() / "up" / "G.framework");
    ASSERT_TRUE(a->uploadAndWait({(a->files() / "up" / "G.framework").string()}, b->files().string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty());
    expectRepairedFramework(b->files() / "G.framework");
}

// The application copying: a download does not start; once it is done, one does.
class DownloadWhileCopying : public TwoTransferCores {
protected:
    TransferOptions aTransferOptions() override {
        TransferOptions o;
        o.isDownloadInProgress = [this] { return copying.load(); };
        return o;
    }
    std::atomic<bool> copying{true};
};

TEST_F(DownloadWhileCopying, ADownloadAskedWhileTheApplicationCopiesDoesNotStart) {
    LogLines log;
    writeFile(b->files() / "f", patternBytes(100, 3));
    RemoteItemRef item = a->remoteItem(b->files() / "f");
    ASSERT_TRUE(item);
    a->transfers->downloadPaths({item}, a->files().string());
    EXPECT_EQ(log.count("Copying in progress, download cancelled!!!"), 1u);
    EXPECT_EQ(log.count("DownloadPaths"), 0u);
    EXPECT_TRUE(a->transfers->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(a->files() / "f"));
    EXPECT_EQ(a->recorder->get(a->recorder->downloadsFinished), 0);

    copying = false;
    ASSERT_TRUE(a->downloadAndWait({item}, a->files().string()));
    EXPECT_EQ(readFile(a->files() / "f"), patternBytes(100, 3));
}

TEST_F(TwoTransferCores, AClipboardFileIsDownloadedWithoutTellingTheApplication) {
    LogLines log;
    writeFile(b->files() / "copied.txt", patternBytes(100, 4));
    fs::create_directories(a->files() / "paste");
    a->transfers->handleDownloadClipboardFile((b->files() / "copied.txt").string(), (a->files() / "paste").string());
    EXPECT_EQ(log.count("Enter handleDownloadClipboardFile, strRemoteFile: " + (b->files() / "copied.txt").string() +
                        ", To: " + (a->files() / "paste").string()),
              1u);
    ASSERT_TRUE(pollFor([&] { return a->transfers->waitUntilIdle(std::chrono::milliseconds(0)); }));
    EXPECT_EQ(readFile(a->files() / "paste" / "copied.txt"), patternBytes(100, 4));
    EXPECT_EQ(a->recorder->get(a->recorder->downloadChunks), 0);
    EXPECT_EQ(a->recorder->get(a->recorder->downloadsFinished), 0);

    // A file already there cannot be put to the application: it stays, and the failure is logged.
    writeFile(b->files() / "copied.txt", patternBytes(50, 5));
    a->transfers->handleDownloadClipboardFile((b->files() / "copied.txt").string(), (a->files() / "paste").string());
    ASSERT_TRUE(log.waitForLine("download strRemoteFile(" + (b->files() / "copied.txt").string() + ") error: Local User Abort"));
    EXPECT_TRUE(a->transfers->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(readFile(a->files() / "paste" / "copied.txt"), patternBytes(100, 4));
    EXPECT_TRUE(a->recorder->get(a->recorder->askedDownload).empty());
}

}  // namespace
}  // namespace zem::test
