/*
 * Exercises adding a folder tree to an archive and extracting it again, through sandboxes that
 * hold their own folder, engine and context; the exported functions run on the default context
 * instead. A typical test writes a source tree, calls add to fill the archive and its list file,
 * then extract, and compares snapshots of both trees. Add and extract return 1 for success and 0
 * for failure. Tests that damage or forge the list, cancel midway or swap folders also check what
 * is left on disk, using the beforeEachFile hook to act in the middle of a walk.
 */
#include <gtest/gtest.h>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/library/file_util.hpp"
#include "archive/library/tree_operation.hpp"
#include "platform/w32/named_mutex.hpp"
#include "tree_test_support.hpp"

namespace packvault::testing {
namespace {

// A linear congruential generator: the state steps modulo 2^32 and its top byte is taken, as the
// low bits of such a generator repeat after short cycles. The same seed gives the same bytes on
// each run, so a failure can be repeated, and the output hardly compresses.
std::string pseudoRandom(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Photos/ with nested, empty and Unicode folders, a zero-byte file and a file of two blocks.
fs::path makeTree(const fs::path& base) {
    const fs::path root = base / "Photos";
    writeFile(root / "a.txt", "alpha");
    writeFile(root / "zero.bin", "");
    writeFile(root / "2004" / "deep" / "deeper" / "b.txt", std::string(5000, 'b'));
    writeFile(root / "Ünïcödé 中文" / "ç.txt", "unicode");
    // 1 MiB plus 4321 bytes reaches into a second block, so a mistake at the block boundary or in
    // the short last block shows up.
    writeFile(root / "big.bin", pseudoRandom((1u << 20) + 4321, 7));
    // Neither this folder nor the next has a file to bring it along; they come back only if the
    // add records folders in their own right.
    fs::create_directories(root / "empty");
    fs::create_directories(root / "2004" / "also empty");
    return root;
}

// Block mode (compress or store) and thread count.
class TreeRoundTrip : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(TreeRoundTrip, AddThenExtractGivesTheSameTree) {
    const auto [compress, threads] = GetParam();
    TreeSandbox box(nullptr, threads);
    const fs::path source = makeTree(box.path("src"));
    std::string error;
    // The source ends in a slash, which leaves its last path component empty; the root must still
    // be named Photos, as D1 shows below.
    ASSERT_EQ(box.add(box.addParams(source.string() + "/", compress, false), &error), 1) << error;

    // The list names what the archive holds; entry names never show a readable name.
    CFileTreeXML& doc = box.context->ListDocument();
    EXPECT_EQ(doc.GetAttribute("D1", "ON"), "Photos");
    // A folder's EN is its list path in plain form. Files get a scrambled one, which is what keeps
    // a.txt from being found in the archive.
    EXPECT_EQ(doc.GetAttribute("D1", "EN"), "\\Photos");
    EXPECT_EQ(readFile(box.store()).find("a.txt"), std::string::npos);

    const fs::path out = box.path("out");
    ASSERT_EQ(box.extract(box.extractParams(out, "\\Photos")), 1);
    EXPECT_EQ(snapshot(out / "Photos"), snapshot(source));

    // An empty root key takes the target's last component as the root.
    const fs::path out2 = box.path("out2");
    ASSERT_EQ(box.extract(box.extractParams(out2 / "Photos", "")), 1);
    EXPECT_EQ(snapshot(out2 / "Photos"), snapshot(source));
}

// Two modes by two thread counts give four runs, named like Compress4Threads; GoogleTest accepts
// just letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(BothModes, TreeRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 4u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Compress" : "Store") +
                                    std::to_string(std::get<1>(info.param)) + "Threads";
                         });

// Files coded ahead on several threads are written in the walk's order: the archive is the
// one a single thread makes, byte for byte. Both add to a copy of one archive, so both use
// its password.
TEST(TreeAdd, SeveralThreadsMakeTheSameArchiveAsOne) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        TreeSandbox one(nullptr, 1), many(nullptr, 4);
        const fs::path seed = one.path("seed/Seed");
        writeFile(seed / "first.txt", "first");
        ASSERT_EQ(one.add(one.addParams(seed, compress, false)), 1);
        fs::copy_file(one.store(), many.store());
        fs::copy_file(one.list(), many.list());

        const fs::path source = one.path("src/Docs");
        for (int d = 0; d < 5; ++d)
            for (int f = 0; f < 9; ++f) {
                std::string text;
                // From 1 line for f = 0 to 321 for f = 8, so files take unequal time to code and
                // on four threads may be finished out of order, which must not show in the
                // archive.
                for (int line = 0; line < 40 * f + 1; ++line)
                    text += "#define NAME_" + std::to_string(d * 100 + line) + " " + std::to_string(line * f) + "\n";
                writeFile(source / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".h"), text);
            }
        writeFile(source / "zero", "");
        writeFile(source / "two-blocks.bin", pseudoRandom((1u << 20) + 99, 5));
        writeFile(source / "d2" / "tiny", "x");
        fs::create_directories(source / "empty");
        std::string error;
        ASSERT_EQ(one.add(one.addParams(source, compress, true), &error), 1) << error;
        ASSERT_EQ(many.add(many.addParams(source, compress, true), &error), 1) << error;
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two
        // whole binary archives.
        EXPECT_TRUE(readFile(one.store()) == readFile(many.store())) << "the archives differ";

        ASSERT_EQ(many.extract(many.extractParams(many.path("out"), "\\Docs")), 1);
        EXPECT_EQ(snapshot(many.path("out/Docs")), snapshot(source));
    }
}

TEST(TreeAdd, AppendReplacesAnExistingFile) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "old text");
    writeFile(source / "keep.txt", "keep");
    ASSERT_EQ(box.add(box.addParams(source, true, false)), 1);
    const std::string et = box.context->ListDocument().GetET();

    writeFile(source / "a.txt", "new, longer text");
    writeFile(source / "b.txt", "added later");
    std::string error;
    ASSERT_EQ(box.add(box.addParams(source, true, true), &error), 1) << error;
    EXPECT_EQ(box.context->ListDocument().GetET(), et);  // same archive, same password

    std::vector<std::string> tags;
    box.context->ListDocument().ListChildTags("D1", tags);
    // a.txt, keep.txt and b.txt: a second node for the replaced file would make four.
    EXPECT_EQ(tags.size(), 3u);  // a.txt kept its node

    bool exists = false;
    // An archive entry is looked up by the scrambled form of its list path, backslashes and root
    // folder included.
    const std::string entry = TreeContext::ScrambleEntryName("\\Docs\\a.txt");
    ASSERT_EQ(box.context->engine().checkFileExisted(box.store(), entry, exists), 0);
    EXPECT_TRUE(exists);
    uint64_t deleted = 0;
    ASSERT_EQ(box.context->engine().deletedSize(box.store(), deleted), 0);
    EXPECT_GT(deleted, 0u);  // the old entry is marked deleted

    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
    EXPECT_EQ(snapshot(box.path("out/Docs")), snapshot(source));
}

TEST(TreeAdd, NonAppendChecksTheSourceBeforeDeletingAnything) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
    // A non-append add starts the archive anew, so the source has to be checked before the old
    // store and list go. Their bytes are kept here to show that neither was touched.
    const std::string storeBefore = readFile(box.store()), listBefore = readFile(box.list());

    char errorXml[kErrorXmlCapacity];
    const std::string params = box.addParams(box.path("missing"), false, false).xml();
    EXPECT_EQ(box.context->AddTree(params.c_str(), errorXml), 0);
    CXMLMessage reply;
    ASSERT_EQ(reply.Load(errorXml), 1);
    EXPECT_NE(reply.GetText("PackvaultErrorDesc"), "");
    EXPECT_EQ(readFile(box.store()), storeBefore);
    EXPECT_EQ(readFile(box.list()), listBefore);

    EXPECT_EQ(box.add(box.addParams("", false, false)), 0);  // no walk of the file system's root
    EXPECT_EQ(readFile(box.store()), storeBefore);
}

TEST(TreeAdd, GarbledListWithAnArchiveIsAnErrorAndStaysAsItWas) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
    std::string garbled = readFile(box.list());
    // Half the bytes unscramble to XML that breaks off. Both the append and the extract must
    // refuse it, and neither may put a fresh list in its place, since the list carries the ET and
    // PT that belong to the archive.
    garbled.resize(garbled.size() / 2);
    writeFile(box.list(), garbled);

    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, true), &error), 0);
    EXPECT_NE(error.find("list file"), std::string::npos) << error;
    EXPECT_EQ(readFile(box.list()), garbled);
    EXPECT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 0);
    EXPECT_EQ(readFile(box.list()), garbled);
}

TEST(TreeAdd, NamesTheListCannotCarryAreRefused) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    // A double quote is legal in a file name on this system, but the list refuses it, so the add
    // fails instead of storing a changed name.
    writeFile(source / "say \"hi\".txt", "q");
    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_NE(error.find("cannot be stored"), std::string::npos) << error;
}

// Links to folders are not followed; a link to a file is added as the file it leads to, on
// both walks (the lookahead's and the add's); one that leads nowhere stops the add.
TEST(TreeAdd, FolderLinksAreNotFollowedFileLinksAreFilesAndFifosAreRefused) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TreeSandbox box(nullptr, threads);
        const fs::path source = box.path("src/Docs");
        writeFile(source / "a.txt", "a");
        writeFile(box.path("outside/secret.txt"), "secret");
        writeFile(box.path("outside/shared.txt"), "shared");
        fs::create_directory_symlink(box.path("outside"), source / "linked");
        // Points back at its own parent: a walk that followed it would go round without end.
        fs::create_directory_symlink(source, source / "loop");
        fs::create_symlink(box.path("outside/shared.txt"), source / "shared.txt");
        std::string error;
        ASSERT_EQ(box.add(box.addParams(source, true, false), &error), 1) << error;
        ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
        // linked and loop are missing altogether, not even there as empty folders, and shared.txt
        // holds the target's text.
        EXPECT_EQ(snapshot(box.path("out/Docs")),
                  (std::map<std::string, std::string>{{"a.txt", "a"}, {"shared.txt", "shared"}}));
        EXPECT_FALSE(fs::is_symlink(box.path("out/Docs/shared.txt")));

        fs::create_symlink(box.path("outside/missing.txt"), source / "dangling.txt");
        EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
        EXPECT_EQ(error, TreeContext::GetErrorText(2)) << "the file the link names is not found";
        fs::remove(source / "dangling.txt");
    }
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");

    // Opening a FIFO for reading blocks until somebody opens it for writing, so the kind of file
    // has to be checked before it is opened or the add could hang.
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_NE(error.find("regular"), std::string::npos) << error;
}

TEST(TreeAdd, FailedListSaveIsAFailure) {
    // Another process holds the list's lock past the 30 s limit (on a fake clock): the
    // final save gives up, and the add says so.
    plat::FakeClock clock;
    TreeSandbox box(&clock);
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    // Declared outside the hook so that the lock is still held when the walk ends. Taking it
    // before the add would stop that at its first use of the list instead of at the final save.
    std::unique_ptr<plat::w32::NamedMutex> holder;
    box.context->beforeEachFile = [&](const std::string&) {
        holder = std::make_unique<plat::w32::NamedMutex>(box.list(), clock);
        ASSERT_TRUE(holder->lock(std::chrono::seconds(0)).ok());
    };
    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_EQ(error, "The list file cannot be saved: The wait operation timed out.");
}

TEST(TreeAdd, ListGarbledDuringTheWalkIsNotOverwritten) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    writeFile(source / "b.txt", "b");
    const std::string garbage = "someone else's half-written list";
    // Runs while the add is under way and plays another program's unfinished write. The add holds
    // a good document in memory, but saving it would destroy what the other wrote, so it has to
    // stop with the file as found.
    box.context->beforeEachFile = [&](const std::string&) { writeFile(box.list(), garbage); };
    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_EQ(readFile(box.list()), garbage);
}

TEST(TreeAdd, ASourceThatIsALinkIsFollowedAtTheTopOnly) {
    TreeSandbox box;
    writeFile(box.path("real/Docs/a.txt"), "a");
    // Folder links inside a tree are skipped, yet one given as the source is opened. Link and
    // target are both called Docs, so this test does not settle which of the two names the root.
    fs::create_directory_symlink(box.path("real/Docs"), box.path("Docs"));
    ASSERT_EQ(box.add(box.addParams(box.path("Docs"), false, false)), 1);
    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
    EXPECT_EQ(readFile(box.path("out/Docs/a.txt")), "a");
}

TEST(TreeAdd, PathsAreBoundedByTheirEntryNames) {
    TreeSandbox box;
    // 300 characters below the sandbox: longer than the old 260, still a valid entry name.
    fs::path deep = box.path("src/Docs");
    // Six folders of 48 characters give a list path of 5 + 6 * 49 + 6 = 305 units, counting Docs
    // and f.txt with their backslashes.
    for (int i = 0; i < 6; ++i) deep /= std::string(48, char('a' + i));
    writeFile(deep / "f.txt", "deep");
    std::string error;
    ASSERT_EQ(box.add(box.addParams(box.path("src/Docs"), false, false), &error), 1) << error;
    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
    EXPECT_EQ(snapshot(box.path("out/Docs")), snapshot(box.path("src/Docs")));

    // A list path of more than 516 UTF-16 units cannot become an entry name.
    fs::path deeper = box.path("src2/Docs");
    // The list path comes to 5 + 3 * 201 + 6 = 614 units, past the limit, while a single name of
    // 200 still fits the file system; the refusal therefore comes from the add.
    for (int i = 0; i < 3; ++i) deeper /= std::string(200, char('a' + i));
    writeFile(deeper / "f.txt", "too deep");
    EXPECT_EQ(box.add(box.addParams(box.path("src2/Docs"), false, false), &error), 0);
    EXPECT_EQ(error, "The file path is too long!");
}

TEST(TreeAdd, LongPinIsRefused) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    auto p = box.addParams(source, false, false);
    // One digit over the limit. The PIN is checked before the archive is created, so no store
    // appears and the context keeps the PIN it had.
    p.set("PackvaultPINCode", std::string(21, '7'));
    std::string error;
    EXPECT_EQ(box.add(p, &error), 0);
    EXPECT_EQ(error, "The PIN code is longer than 20 characters");
    EXPECT_FALSE(fs::exists(box.store()));
    EXPECT_EQ(box.context->Pin().size(), 12u);  // the default stays
}

TEST(TreeAdd, PinCarriesOverToLaterCalls) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    auto p = box.addParams(source, false, false);
    p.set("PackvaultPINCode", "2468");
    ASSERT_EQ(box.add(p), 1);
    // Names another store and list and gives no PIN: the 2468 found afterwards comes from the
    // context, not from the new files.
    ASSERT_EQ(box.add(box.addParams(source, false, false, "s2.qrz", "l2.qrx")), 1);
    EXPECT_EQ(CFileTreeXML::UnscramblePTText(box.context->ListDocument().GetPT()), "2468");
}

TEST(TreeExtract, CraftedListCannotReachOutsideTheTarget) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    writeFile(source / "sub" / "b.txt", "b");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);

    // Point file nodes at names that climb out, are absolute, or hide a separator.
    CFileTreeXML crafted;
    ASSERT_EQ(crafted.OpenEncryptedListFile(box.list(), true), 0);
    const char* hostile[] = {"\\..\\..\\escaped.txt", "\\Docs\\..\\..\\..\\escaped2.txt", "\\Docs/../../escaped3.txt",
                             "..\\escaped4.txt"};
    // Numbers from 50 stay clear of the nodes the add made.
    int n = 50;
    for (const char* listPath : hostile) {
        const std::string node = "D1/N" + std::to_string(n++);
        crafted.SetAttribute(node, "ON", "x");
        // Scrambled like a genuine entry name, so it decodes without trouble and has to be refused
        // for where the path leads.
        crafted.SetAttribute(node, "EN", TreeContext::ScrambleEntryName(listPath));
        crafted.SetAttribute(node, "NT", "F");
    }
    crafted.SetAttribute("D1/N60", "EN", "not a scrambled name");
    ASSERT_EQ(crafted.SaveEncryptedListFile(box.list(), true), 0);

    // A planted link inside the target must not be written through either.
    const fs::path target = box.path("work/target");
    fs::create_directories(target / "Docs");
    fs::create_directories(box.path("work/elsewhere"));
    // The list's own sub/b.txt would be written through this link into elsewhere if the folder
    // were opened by name alone.
    fs::create_directory_symlink(box.path("work/elsewhere"), target / "Docs" / "sub");
    const auto sourceBefore = snapshot(box.path("src"));

    // Refused files turn the result to 0 but do not end the walk, as a.txt is still restored.
    EXPECT_EQ(box.extract(box.extractParams(target, "\\Docs")), 0);  // some files were refused
    EXPECT_EQ(readFile(target / "Docs" / "a.txt"), "a");
    EXPECT_TRUE(snapshot(box.path("work/elsewhere")).empty());
    for (const char* name : {"escaped.txt", "escaped2.txt", "escaped3.txt", "escaped4.txt"}) {
        // The places the climbs lead to: with target at work/target, the first two names end in
        // the sandbox folder and the last two in work.
        for (const auto& dir : {box.dir.path(), box.path("work"), target.parent_path(), box.path("src")})
            EXPECT_FALSE(fs::exists(dir / name)) << (dir / name);
    }
    EXPECT_EQ(snapshot(box.path("src")), sourceBefore);
}

// Files of many folders restored several at once come back whole, in their folders.
TEST(TreeExtract, ManyFilesOnSeveralThreadsRoundTrip) {
    TreeSandbox box;
    box.engine_.setThreads(4);
    const fs::path source = box.path("src/Docs");
    // Lengths run from 50 to 2150 characters plus a number that differs from file to file, so
    // contents written under the wrong name are noticed.
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 8; ++f)
            writeFile(source / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".h"),
                      std::string(size_t(50 + 300 * f), char('a' + d)) + std::to_string(d * 8 + f));
    writeFile(source / "large.bin", std::string(3u << 20, 'z') + "end");
    fs::create_directories(source / "empty");
    for (bool compress : {true, false}) {
        ASSERT_EQ(box.add(box.addParams(source, compress, false)), 1);
        const fs::path target = box.path(compress ? "out-c" : "out-s");
        EXPECT_EQ(box.extract(box.extractParams(target, "\\Docs")), 1);
        EXPECT_EQ(snapshot(target / "Docs"), snapshot(source));
    }
}

// With few descriptors to spare, a tree of more folders than one batch may hold open is
// restored in several batches, every file in its folder.
TEST(TreeExtract, TreeOfMoreFoldersThanOneBatchRoundTrips) {
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(saved.rlim_cur, rlim_t(256));
    TreeSandbox box;
    box.engine_.setThreads(4);
    const fs::path source = box.path("src/Docs");
    // 140 folders with a sub in each make 280, more than two batches of 128 can hold.
    for (int d = 0; d < 140; ++d)
        writeFile(source / ("d" + std::to_string(d)) / "sub" / "f.txt", std::string(size_t(20 + d), 'x'));
    ASSERT_EQ(box.add(box.addParams(source, true, false)), 1);
    // Lowered after the add and raised again right after the extract, ahead of the checks: a
    // failing check then cannot leave the process short of descriptors, and snapshot runs under
    // the normal limit.
    rlimit few = saved;
    few.rlim_cur = 256;  // room for 128 open folders, the fewest a batch holds
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const int extracted = box.extract(box.extractParams(box.path("out"), "\\Docs"));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(extracted, 1);
    EXPECT_EQ(snapshot(box.path("out") / "Docs"), snapshot(source));
}

// A folder swapped for a link after the walk has checked it, right before the file is
// written, does not redirect the file: it lands in the folder that was checked.
TEST(TreeExtract, FolderSwappedForALinkBeforeTheWriteIsNotFollowed) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "sub" / "b.txt", "b");
    ASSERT_EQ(box.add(box.addParams(source, true, false)), 1);
    const fs::path target = box.path("work/target");
    fs::create_directories(target);
    fs::create_directories(box.path("work/elsewhere"));
    box.context->beforeEachFile = [&](const std::string& path) {
        if (!path.ends_with("b.txt")) return;
        // A folder that is already open stays the same folder after a rename, so a file created
        // relative to it lands in moved. Created by its path, it would go through the new link
        // into elsewhere.
        fs::rename(target / "Docs" / "sub", target / "Docs" / "moved");
        fs::create_directory_symlink(box.path("work/elsewhere"), target / "Docs" / "sub");
    };
    EXPECT_EQ(box.extract(box.extractParams(target, "\\Docs")), 1);
    EXPECT_TRUE(snapshot(box.path("work/elsewhere")).empty());
    EXPECT_EQ(readFile(target / "Docs" / "moved" / "b.txt"), "b");
}

// A root the list does not hold extracts from the deepest of its folders that the list
// holds, the whole list when none; doubled backslashes collapse; a root naming a file
// extracts its folder.
TEST(TreeExtract, UnknownRootExtractsFromItsDeepestKnownFolder) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    writeFile(source / "sub" / "b.txt", "b");
    writeFile(source / "sub" / "deep" / "c.txt", "c");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
    const std::map<std::string, std::string> all{
        {"Docs/a.txt", "a"}, {"Docs/sub/b.txt", "b"}, {"Docs/sub/deep/c.txt", "c"}};
    const std::map<std::string, std::string> sub{{"Docs/sub/b.txt", "b"}, {"Docs/sub/deep/c.txt", "c"}};
    // For \Docs\sub\Nope the list knows Docs and sub but not Nope, so the extract starts at sub
    // and restores b.txt and c.txt. For \Nope\Other it knows neither part, so the whole list comes
    // out. \Docs\a.txt names a file, so its folder Docs is taken, which here is again the whole
    // list.
    const struct {
        const char* root;
        // A reference, yet the last case gives it a temporary map: brace initialisation of an
        // aggregate extends the temporary's life to that of cases. With a constructor in the
        // struct that would no longer hold.
        const std::map<std::string, std::string>& files;
    } cases[] = {
        {"\\Nope", all},
        {"\\Nope\\Other", all},
        {"\\Docs\\Nope", all},
        {"\\Docs\\a.txt", all},
        {"\\Docs\\sub\\Nope", sub},
        {"\\\\Docs\\\\sub", sub},
        {"Docs\\\\sub\\", sub},
        {"\\Docs\\sub\\deep\\Nope\\x", {{"Docs/sub/deep/c.txt", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const fs::path out = box.path("out");
        fs::remove_all(out);
        EXPECT_EQ(box.extract(box.extractParams(out, c.root)), 1);
        auto files = snapshot(out);
        // snapshot lists folders as well, marked by a fixed value; they are dropped because the
        // cases name files alone.
        std::erase_if(files, [](const auto& item) { return item.second == "<dir>"; });
        EXPECT_EQ(files, c.files);
    }
}

TEST(TreeExtract, MissingArchiveChangesNothing) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);

    const std::string list = readFile(box.list());
    // An add makes an archive where none exists. An extract works with the same store path and
    // list, but has to fail here without creating or resetting either.
    fs::remove(box.store());
    EXPECT_EQ(box.extract(box.extractParams(box.path("out"), "\\Docs")), 0);
    EXPECT_EQ(readFile(box.list()), list);  // the list survives
    EXPECT_FALSE(fs::exists(box.store()));  // and no archive is made
}

TEST(TreeContexts, TwoArchivesAlternatedKeepTheirOwnPasswords) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        TreeSandbox box;
        const fs::path a = box.path("srcA/Alpha"), b = box.path("srcB/Beta");
        writeFile(a / "one.txt", pseudoRandom(3000, 1));
        writeFile(b / "two.txt", pseudoRandom(3000, 2));
        ASSERT_EQ(box.add(box.addParams(a, compress, false, "a.qrz", "a.qrx")), 1);
        ASSERT_EQ(box.add(box.addParams(b, compress, false, "b.qrz", "b.qrx")), 1);
        writeFile(a / "three.txt", pseudoRandom(3000, 3));
        std::string error;
        // The context holds one list document for whichever archive is in use. Between the two
        // adds to the first archive it held the second one's, so the first one's ET has to be
        // loaded again before anything is coded; a leftover password would show in the extracts
        // below.
        ASSERT_EQ(box.add(box.addParams(a, compress, true, "a.qrz", "a.qrx"), &error), 1) << error;
        ASSERT_EQ(box.extract(box.extractParams(box.path("outB"), "Beta", "b.qrz", "b.qrx")), 1);
        ASSERT_EQ(box.extract(box.extractParams(box.path("outA"), "Alpha", "a.qrz", "a.qrx")), 1);
        EXPECT_EQ(snapshot(box.path("outA/Alpha")), snapshot(a));
        EXPECT_EQ(snapshot(box.path("outB/Beta")), snapshot(b));
    }
}

TEST(TreeCancel, EveryContextHasItsOwnMarker) {
    TreeSandbox a, b;
    EXPECT_NE(a.context->CancelMarkerPath(), b.context->CancelMarkerPath());
    EXPECT_NE(fs::path(a.context->CancelMarkerPath()).filename().string().find("QOR_SSSppp"), std::string::npos);
    // One engine with two contexts: the markers share a folder, so the file name alone must keep a
    // cancel in one from stopping the other.
    Engine engine(EngineOptions{a.dir.path() / "registry2", 1});
    TreeContext c(engine), d(engine);
    EXPECT_EQ(fs::path(c.CancelMarkerPath()).parent_path(), fs::path(d.CancelMarkerPath()).parent_path());
    EXPECT_NE(c.CancelMarkerPath(), d.CancelMarkerPath());
}

// The parameter is the engine's thread count. With 4, files are coded ahead of the walk, so a
// cancel must also keep out what was already prepared.
class TreeCancelOnThreads : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, TreeCancelOnThreads, ::testing::Values(1u, 4u));

TEST_P(TreeCancelOnThreads, BeforeTheFirstBlockAndBetweenFiles) {
    TreeSandbox box(nullptr, GetParam());
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    writeFile(source / "b.txt", "b");
    // The dialog's Cancel writes the marker; the engine finds it before the file's first block.
    box.context->beforeEachFile = [&](const std::string& path) {
        // Triggers at b.txt wherever the directory order puts it, so the checks below speak of
        // b.txt and not of a.txt.
        if (path.ends_with("b.txt")) CFileUtil::WriteTextFile(box.context->CancelMarkerPath(), "NN");
    };
    std::string error;
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_EQ(error, "UsrPressCancel");
    EXPECT_FALSE(fs::exists(box.context->CancelMarkerPath()));
    bool exists = true;
    ASSERT_EQ(box.context->engine().checkFileExisted(box.store(), TreeContext::ScrambleEntryName("\\Docs\\b.txt"),
                                                     exists),
              0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(box.context->ListDocument().FindChildByAttribute("D1", "ON", "b.txt"), "");

    // The flag set by the dialog stops the walk before the next file...
    box.context->beforeEachFile = [&](const std::string&) { box.context->UserCancel() = 1; };
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 0);
    EXPECT_EQ(error, "UsrPressCancel");
    std::vector<std::string> tags;  // the first file went in and was saved before the cancel
    box.context->ListDocument().ListChildTags("D1", tags);
    EXPECT_EQ(tags.size(), 1u);

    // ...and never leaks into the next operation, silent or not.
    box.context->beforeEachFile = nullptr;
    // This marker is left from before the call, and the flag was raised during the last one; the
    // add must discard both at its start or it would end at once.
    CFileUtil::WriteTextFile(box.context->CancelMarkerPath(), "NN");
    EXPECT_EQ(box.add(box.addParams(source, false, false), &error), 1) << error;
    EXPECT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);

    // A cancel during an extract stops it before the next file; no half file appears.
    box.context->beforeEachFile = [&](const std::string&) { box.context->UserCancel() = 1; };
    EXPECT_EQ(box.extract(box.extractParams(box.path("out2"), "Docs")), 0);
    EXPECT_EQ(snapshot(box.path("out2/Docs")).size(), 1u);
}

TEST(TreeProgress, DialogFollowsTheAddUntilSilenceIsAskedFor) {
    TreeSandbox box;
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    writeFile(source / "b.txt", "b");
    auto loud = box.addParams(source, false, false);
    // Without this parameter the dialog is shown; the sandbox's parameters are silent otherwise.
    loud.values.erase("PackvaultSilentProcess");
    ASSERT_EQ(box.add(loud), 1);
    ProgressThread& progress = box.context->Progress();
    EXPECT_EQ(progress.Starts(), 1);
    EXPECT_FALSE(progress.Running());
    ProgressSnapshot s = progress.Snapshot();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.processed, 2u);  // one line per file
    EXPECT_NE(s.fileLine.find(" in progress..."), std::string::npos);

    // A failed file hides the dialog and brings it back to the front, once.
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
    fs::create_directories(source / "x" / "y");
    // Directory order decides which pipe is met first. The nested one lets a failure pass up
    // through y and x, and the dialog must still be hidden and shown once, not again at each
    // level.
    ASSERT_EQ(::mkfifo((source / "x" / "y" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(box.add(loud), 0);
    s = progress.Snapshot();
    EXPECT_EQ(s.hides, 1);
    EXPECT_EQ(s.shows, 1);
    EXPECT_TRUE(s.visible && s.active);
    fs::remove(source / "pipe");
    fs::remove_all(source / "x");

    // Once silent, silent for good.
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
    ASSERT_EQ(box.add(loud), 1);
    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
    // The loud add that passed and the one that failed; the silent add and what came after it
    // started none.
    EXPECT_EQ(progress.Starts(), 2);
}

TEST(TreeExports, ActOnTheDefaultContext) {
    // The only test that touches the default context: its registry, temporary and data
    // folders are pointed into the sandbox before its first use.
    TestDir home;
    // Puts the environment back even when an ASSERT leaves the test early; a variable without a
    // saved value was unset before and is unset again. Declared after home, it runs before the
    // folder is removed.
    struct EnvGuard {
        std::map<std::string, std::optional<std::string>> saved;
        ~EnvGuard() {
            for (const auto& [name, value] : saved)
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } guard;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const char* old = std::getenv(name);
        // Copied into a string at once, since the setenv that follows may invalidate the pointer
        // getenv returned.
        guard.saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, home.path().c_str(), 1);
    }
    const fs::path source = home.path() / "src" / "Docs";
    writeFile(source / "a.txt", "exported");
    Params add;
    add.set("PackvaultAddSourceFolder", source.string()).set("PackvaultSilentProcess", "Y").set("PackvaultCompress", "Y");
    char errorXml[kErrorXmlCapacity] = {};
    ASSERT_EQ(::AddTree(add.xml().c_str(), errorXml), 1) << errorXml;
    EXPECT_TRUE(fs::exists(home.path() / "packvault" / "My Mivra" / "PLMVS.qrz"));  // the default store
    EXPECT_FALSE(fs::exists(home.path() / "w32-registry.plist") &&
                 readFile(home.path() / "w32-registry.plist").find("CompressMode") != std::string::npos);

    Params extract;
    extract.set("PackvaultExtractTargetFolder", (home.path() / "out").string())
        .set("PackvaultExtractRootFolder", "\\Docs");
    // No silent parameter here: the first call's silence lasts for the default context, so no
    // dialog thread starts.
    EXPECT_EQ(::ExtractTree(extract.xml().c_str()), 1);
    EXPECT_EQ(readFile(home.path() / "out" / "Docs" / "a.txt"), "exported");

    Params bad;
    bad.set("PackvaultAddSourceFolder", (home.path() / "missing").string());
    EXPECT_EQ(::AddTree(bad.xml().c_str(), errorXml), 0);
    EXPECT_NE(std::string(errorXml).find("<QORMSG><PackvaultErrorDesc>"), std::string::npos);
    // Missing parameters count as a failure, and a null error buffer must not be written to.
    EXPECT_EQ(::AddTree(nullptr, nullptr), 0);
    EXPECT_EQ(::ExtractTree(nullptr), 0);
}

TEST(TreeTrace, TheLogNeverShowsPasswordsPinsOrEtPt) {
    TreeSandbox box;
    const std::string key = "SOFTWARE\\Qor\\DebugSetting\\PVTree";
    const fs::path logPath = box.path("trace.log");
    ASSERT_TRUE(box.engine_.registry().writeText(key, "LogFile", logPath.string()).ok());
    ASSERT_TRUE(box.engine_.registry().writeText(key, "DebugType", "0x03000000").ok());
    const fs::path source = box.path("src/Docs");
    writeFile(source / "a.txt", "a");
    auto p = box.addParams(source, false, false);
    p.set("PackvaultPINCode", "97531");
    ASSERT_EQ(box.add(p), 1);
    ASSERT_EQ(box.add(box.addParams(source, false, true)), 1);
    // A list changed by someone else is loaded again, and a load is dumped.
    const struct timespec later[2] = {{0, UTIME_NOW}, {::time(nullptr) + 5, 0}};
    // The modification time goes five seconds ahead, as the time is what tells the context of a
    // foreign change; a list with the remembered time would be served from memory.
    ASSERT_EQ(::utimensat(AT_FDCWD, box.list().c_str(), later, 0), 0);
    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);

    const std::string log = readFile(logPath);
    EXPECT_NE(log.find("Before CopyFile, File: "), std::string::npos);
    EXPECT_NE(log.find("After QOR_CheckFileExisted, bExisted: 1"), std::string::npos);
    EXPECT_NE(log.find("ExtractFileW(): Result: success"), std::string::npos);
    EXPECT_NE(log.find("Dump String->"), std::string::npos);
    CFileTreeXML& doc = box.context->ListDocument();
    const std::string et = doc.GetET(), pt = doc.GetPT();
    for (const std::string& secret : {et, pt, CFileTreeXML::UnscrambleETText(et), std::string("97531")}) {
        // find returns 0 for an empty string, so an empty secret would read as found; this stops
        // the test with the true cause.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// The walk by OS code: the Windows 95 family's narrow walk and every other system's wide
// one add the same tree; only their file steps' trace lines tell them apart.
TEST(TreeTrace, NarrowWalkOnTheWindows95FamilyWideElsewhere) {
    const struct {
        plat::w32::OsVersionInfo version;
        int code;
        const char* line;
        const char* notLine;
    } cases[] = {
        {{4, 10, 2222, plat::w32::kPlatformWindows}, 3, "Enter CopyFileOpr, strTrgFilePath: \\Docs\\a.txt",
         "Before CopyFile, File: "},
        {{4, 90, 3000, plat::w32::kPlatformWindows}, 4, "After QOR_CheckFileExisted, nErrorNo: 0, Result: 1",
         "bExisted"},
        {{6, 1, 7601, plat::w32::kPlatformNt}, 8, "After QOR_CheckFileExisted, bExisted: 1", "Enter CopyFileOpr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TreeSandbox box(nullptr, 1, c.version);
        EXPECT_EQ(box.context->OSVersion(), c.code);
        const std::string key = "SOFTWARE\\Qor\\DebugSetting\\PVTree";
        const fs::path logPath = box.path("trace.log");
        ASSERT_TRUE(box.engine_.registry().writeText(key, "LogFile", logPath.string()).ok());
        const fs::path source = box.path("src/Docs");
        writeFile(source / "a.txt", "a");
        ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
        // The append meets a.txt already in the archive, which the lines reporting 1 in the cases
        // depend on.
        ASSERT_EQ(box.add(box.addParams(source, false, true)), 1);
        const std::string log = readFile(logPath);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notLine), std::string::npos);
        ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "\\Docs")), 1);
        EXPECT_EQ(readFile(box.path("out/Docs/a.txt")), "a");
    }
}

TEST(TreeErrors, TextsAndErrorXml) {
    EXPECT_EQ(TreeContext::GetErrorText(-16), "UsrPressCancel");
    EXPECT_EQ(TreeContext::GetErrorText(-2), "CRC check failed");
    EXPECT_EQ(TreeContext::GetErrorText(112), "There is not enough space on the disk.");
    // A code the system has no message for gives the empty text; where a failure would
    // read as success without one, the walk takes a text naming the code.
    EXPECT_EQ(TreeContext::GetErrorText(54321), "");
    EXPECT_EQ(TreeContext::FailureText(54321), "Error 54321");
    EXPECT_EQ(TreeContext::FailureText(-2), "CRC check failed");

    const std::string small = TreeContext::ErrorXml("a<b");
    EXPECT_EQ(small, "<QORMSG><PackvaultErrorDesc>a&lt;b</PackvaultErrorDesc></QORMSG>");
    std::string longText;
    // Escaped, each round takes 11 bytes: two for the accented letter, four for the less-than sign
    // and five for the ampersand, 4400 in all. A cut may fall inside one of them, yet the
    // shortened text must still load and unescape to a prefix of the input.
    for (int i = 0; i < 400; ++i) longText += "é<&";
    const std::string capped = TreeContext::ErrorXml(longText);
    // Strictly less, which leaves room for the closing zero byte in the caller's buffer.
    EXPECT_LT(capped.size(), kErrorXmlCapacity);
    CXMLMessage doc;
    ASSERT_EQ(doc.Load(capped), 1);
    const std::string back = doc.GetText("PackvaultErrorDesc");
    EXPECT_FALSE(back.empty());
    EXPECT_EQ(longText.compare(0, back.size(), back), 0);
}

TEST(TreeBookkeeping, NodesLoadsAndSaves) {
    TreeSandbox box;
    TreeOperation op(*box.context);
    ASSERT_EQ(op.AddListNode("\\Top", "\\Top", "", "", "5", NodeKind::Folder), "");
    // A new archive was made, and the first node went to the list file at once.
    EXPECT_TRUE(fs::exists(op.GetStoreFilePath()));
    // A separate document reading from disk sees just what has been saved, whereas the context's
    // own document would also show unsaved changes.
    CFileTreeXML other;
    ASSERT_EQ(other.OpenEncryptedListFile(op.GetListFilePath(), true), 0);
    EXPECT_EQ(other.GetAttribute("D1", "ON"), "Top");
    EXPECT_EQ(other.GetAttribute("D1", "LW"), "5");
    EXPECT_EQ(other.GetAttribute("D1", "OS"), "");  // empty values are not written

    // A folder whose parent has no node goes under the deepest ancestor that has one.
    ASSERT_EQ(op.AddListNode("\\Top\\Missing\\Deep", "\\Top\\Missing\\Deep", "", "", "6", NodeKind::Folder), "");
    CFileTreeXML& doc = box.context->ListDocument();
    EXPECT_EQ(doc.GetAttribute("D1/D1", "ON"), "Deep");
    ASSERT_EQ(op.AddListNode("\\Top\\f.txt", "E1", "1", "2", "3", NodeKind::File), "");
    // N2, as the folder Deep already took number 1 under D1 and files share the numbering.
    EXPECT_EQ(doc.GetAttribute("D1/N2", "EN"), "E1");
    ASSERT_EQ(op.AddListNode("\\Top\\f.txt", "E2", "4", "5", "6", NodeKind::File), "");  // same path: same node
    EXPECT_EQ(doc.GetAttribute("D1/N2", "EN"), "E2");
    EXPECT_EQ(doc.GetAttribute("D1/N3", "EN"), "");

    // Our own save does not reload; another process's save does.
    ASSERT_EQ(op.SaveListFile(), 0);
    EXPECT_FALSE(op.RememberListFileTime(false));
    ASSERT_EQ(other.OpenEncryptedListFile(op.GetListFilePath(), true), 0);
    other.SetAttribute("D9", "ON", "Foreign");
    ASSERT_EQ(other.SaveEncryptedListFile(op.GetListFilePath(), true), 0);
    struct stat st {};
    ASSERT_EQ(::stat(op.GetListFilePath().c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The foreign save may fall on the same time stamp as our own; two seconds more make the
    // change visible to a comparison of times.
    times[1].tv_sec += 2;
    ASSERT_EQ(::utimensat(AT_FDCWD, op.GetListFilePath().c_str(), times, 0), 0);
    ASSERT_EQ(op.InitMivraListXML(false), "");
    EXPECT_EQ(doc.GetAttribute("D9", "ON"), "Foreign");
    // E2 survives the reload because op saved it before other read the file and wrote it back.
    EXPECT_EQ(doc.GetAttribute("D1/N2", "EN"), "E2");
}

TEST(TreeBookkeeping, NodesNumberingAndEntryNames) {
    TreeSandbox box;
    const fs::path source = box.path("src/Data");
    writeFile(source / "f1.txt", "1");
    writeFile(source / "sub" / "f2.txt", "2");
    ASSERT_EQ(box.add(box.addParams(source, false, false)), 1);
    CFileTreeXML& doc = box.context->ListDocument();
    std::vector<std::string> tags;
    doc.ListChildTags("D1", tags);
    ASSERT_EQ(tags.size(), 2u);
    // Folders and files share one numbering under a parent.
    EXPECT_TRUE((tags == std::vector<std::string>{"N1", "D2"}) || (tags == std::vector<std::string>{"D1", "N2"}));
    const std::string fileNode = doc.FindChildByAttribute("D1", "ON", "f1.txt");
    EXPECT_EQ(doc.GetAttribute(fileNode, "EN"), TreeContext::ScrambleEntryName("\\Data\\f1.txt"));
    EXPECT_EQ(doc.GetAttribute(fileNode, "OS"), "1");
    EXPECT_EQ(doc.GetAttribute(fileNode, "NT"), "F");
    // The length is given because the text is five two-byte characters with zero bytes between
    // them, and a plain literal would end at the first zero. Ten bytes come out as twenty
    // characters.
    EXPECT_EQ(CFileUtil(24680).HexScramble(std::string("\\\0D\0a\0t\0a\0", 10)), "WE]\\gUams]C>Q?H@TGHD");
}

}  // namespace
}  // namespace packvault::testing

namespace packvault::testing {
namespace {

TEST(TreeContextSetup, OsCodeOfTheReportedVersion) {
    using plat::w32::OsVersionInfo;
    // The ranges meet at these edges: on the Windows line, 4.89 is still 3 and 4.90 is 4; on the
    // NT line, 5.0 build 2195 is 6 and build 2196 is 7. NT 2.0, below the versions with a code of
    // their own, gets 8. An unknown platform, 3, returns the second argument unchanged, here 42.
    const struct {
        OsVersionInfo info;
        int code;
    } cases[] = {
        {{3, 10, 0, plat::w32::kPlatformWin32s}, 1},  {{4, 0, 950, plat::w32::kPlatformWindows}, 2},
        {{4, 10, 1998, plat::w32::kPlatformWindows}, 3}, {{4, 89, 0, plat::w32::kPlatformWindows}, 3},
        {{4, 90, 3000, plat::w32::kPlatformWindows}, 4}, {{3, 51, 1057, plat::w32::kPlatformNt}, 5},
        {{4, 0, 1381, plat::w32::kPlatformNt}, 5},       {{5, 0, 2195, plat::w32::kPlatformNt}, 6},
        {{5, 0, 2196, plat::w32::kPlatformNt}, 7},       {{5, 1, 2600, plat::w32::kPlatformNt}, 7},
        {{5, 2, 3790, plat::w32::kPlatformNt}, 7},       {{6, 1, 7601, plat::w32::kPlatformNt}, 8},
        {{2, 0, 0, plat::w32::kPlatformNt}, 8},          {{10, 0, 19045, plat::w32::kPlatformNt}, 8},
        {{1, 0, 0, 3}, 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeOSVersion(c.info, 42), c.code)
            << c.info.platformId << " " << c.info.majorVersion << "." << c.info.minorVersion << "." << c.info.buildNumber;
    // This platform reports the NT line past version 5.
    TreeSandbox box;
    EXPECT_EQ(box.context->OSVersion(), 8);
}

// The cipher is built in: an add and an extract put no library file in the temporary folder.
TEST(TreeContextSetup, NothingIsInstalledInTheTemporaryFolder) {
    TreeSandbox box;
    writeFile(box.path("src/Docs/a.txt"), "a");
    ASSERT_EQ(box.add(box.addParams(box.path("src/Docs"), false, false)), 1);
    ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
    // is_empty throws for a folder that does not exist, so this also needs the sandbox to have
    // made tmp.
    EXPECT_TRUE(fs::is_empty(box.path("tmp")));
}

}  // namespace
}  // namespace packvault::testing

namespace packvault::testing {

// The extract's folder maker: every missing folder along the path, then the path; a file in
// the way names which step failed.
TEST(TreeOperationHelpers, CreateFolderTreeAndExceptionText) {
    TreeSandbox box;
    TreeOperation op(*box.context);
    writeFile(box.path("file"), "x");
    // The order counts: new/a exists because the first case made it. The two error texts tell the
    // failing step apart: file itself is the last component, while in file/sub the file blocks a
    // folder on the way.
    const struct {
        const char* rel;
        const char* error;
    } cases[] = {
        {"new/a/b/c", ""},
        {"new/a", ""},  // exists already
        {"new//d", ""},
        {"file", "Fail to create folder!"},
        {"file/sub", "fail to create folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const std::string path = box.path("").string() + c.rel;
        EXPECT_EQ(op.CreateFolderTree(path), c.error);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(fs::is_directory(path));
        }
    }
    EXPECT_EQ(op.CreateFolderTree(""), "Fail to create folder!");

    EXPECT_EQ(TreeOperation::GetExceptionText("Copy file \"a\"", "disk full"),
              "Copy file \"a\" fail because of this error: disk full");
    // The message is cut to 255 characters; the name and the fixed words before it come on top of
    // that.
    const std::string longMessage(400, 'm');
    EXPECT_EQ(TreeOperation::GetExceptionText("x", longMessage), "x fail because of this error: " + std::string(255, 'm'));
}

}  // namespace packvault::testing
