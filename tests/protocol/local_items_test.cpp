// Commands built from local files, in a fresh temporary folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "model/file_time.hpp"
#include "protocol/session_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::kMac;
using test::kWindows;

// Runs the commands and helpers that read the local machine against real files, links, a mounted
// volume and user folders. Each test works in its own folder, which SetUp creates and TearDown
// deletes with its contents, so the tests share no files. Two tests also change environment
// variables of the whole process and put them back before they end. The log capture member takes
// over the log sink for as long as a test object lives.
class LocalItems : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and tmpl
        // holds the real folder name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "protocol-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // With an error code remove_all reports failure without throwing, so a failed cleanup does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // write returns.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path dir;
    test::LogCapture quiet;
};

TEST_F(LocalItems, DirectoryRecordAttributes) {
    fs::create_directories(dir / "folder" / "sub");
    fs::create_directory(dir / "empty");
    write(dir / "file.txt", "12345");
    write(dir / ".hidden", "");
    write(dir / "readonly", "");
    // This replaces the whole mode, leaving 0400. Deleting the file later needs write permission
    // on the folder, not on the file.
    fs::permissions(dir / "readonly", fs::perms::owner_read);
    fs::create_symlink("file.txt", dir / "link");
    struct Case {
        const char* name;
        uint8_t peer;
        uint32_t attributes;
    };
    const bool root = geteuid() == 0;  // root may write anything: no read-only bit then
    // The folder appears twice because the subdirectory bit is expected for the Windows peer but
    // not for the Mac one.
    const Case cases[] = {
        {"folder", kWindows, fileattr::kDirectory | fileattr::kNormal | fileattr::kHasSubdirectories},
        {"folder", kMac, fileattr::kDirectory | fileattr::kNormal},
        {"empty", kWindows, fileattr::kDirectory | fileattr::kNormal},
        {"file.txt", kMac, fileattr::kNormal},
        {".hidden", kMac, fileattr::kHidden},
        {"readonly", kMac, root ? fileattr::kNormal : fileattr::kReadOnly},
        {"link", kMac, fileattr::kSymbolicLink},
    };
    for (const Case& c : cases) {
        // to_string prints the peer as a number, so the first row is traced as "folder to 5".
        SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(c.peer));
        const auto r = directoryRecordForLocalItem(dir.string(), c.name, c.peer);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->attributes, c.attributes);
        EXPECT_EQ(r->name, c.name);
    }
    const auto file = directoryRecordForLocalItem(dir.string(), "file.txt", kMac);
    EXPECT_EQ(file->size, 5u);
    EXPECT_NE(file->modificationTime, 0u);
    EXPECT_FALSE(directoryRecordForLocalItem(dir.string(), "missing", kMac).has_value());
}

TEST_F(LocalItems, ChangeFileAttributeFromAFile) {
    const char* oldTZ = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    const std::string savedTZ = oldTZ ? oldTZ : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // A destructor does the restoring because a failed ASSERT returns from the test early. The
    // flag tells an unset variable from one set to an empty string.
    struct RestoreTZ {
        bool had;
        std::string value;
        ~RestoreTZ() {
            if (had) setenv("TZ", value.c_str(), 1); else unsetenv("TZ");
            tzset();
        }
    } restore{oldTZ != nullptr, savedTZ};
    plat::FakeClock clock;
    const fs::path file = dir / "a";
    write(file, "x");
    fs::permissions(file, fs::perms::owner_read);
    // 2001-01-01 00:00:00 UTC as the modification time.
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    // The first entry is the access time and the second the modification time, so both are
    // expected to give the same FILETIME below.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto c = ChangeFileAttribute::initFromFile(file.string(), clock);
    EXPECT_EQ(c->filePath(), file.string());
    EXPECT_TRUE(c->attribute() & fileattr::kReadOnly);
    // FILETIME counts 100 ns ticks from 1601: (978307200 + 11644473600) * 10000000 =
    // 126227808000000000, which is this hex value.
    EXPECT_EQ(c->lastWriteTime(), 0x01C07385C89DC000ull);
    EXPECT_EQ(c->lastAccessTime(), 0x01C07385C89DC000ull);
    // utimensat cannot set a creation time, so its exact value is unknown here.
    EXPECT_NE(c->createTime(), 0u);

    // Dates and FILETIMEs agree both ways.
    const UnixSeconds y2001{std::chrono::seconds{978307200}};
    EXPECT_EQ(c->lastWriteDate(clock), y2001);
    ChangeFileAttribute dated;
    dated.setLastWriteDate(y2001, clock);
    EXPECT_EQ(dated.lastWriteTime(), 0x01C07385C89DC000ull);
    EXPECT_EQ(dated.lastWriteDate(clock), y2001);

    fs::create_symlink("a", dir / "l");
    EXPECT_TRUE(ChangeFileAttribute::initFromFile((dir / "l").string(), clock)->attribute() & fileattr::kSymbolicLink);
    EXPECT_TRUE(ChangeFileAttribute::initFromFile(dir.string(), clock)->attribute() & fileattr::kDirectory);

    // A missing file still gives an object to dereference, with an empty path and zero attributes.
    auto missing = ChangeFileAttribute::initFromFile((dir / "none").string(), clock);
    EXPECT_EQ(missing->filePath(), "");
    EXPECT_EQ(missing->attribute(), 0u);
    EXPECT_EQ(*missing->encodeData(kMac), test::hex("37 32x00"));  // no path: length 0
}

TEST_F(LocalItems, VolumeTypes) {
    struct Case {
        const char* fs;
        bool removable;
        uint8_t type;
    };
    // The udf row is removable yet expects 20, so the file system name counts before the flag. The
    // flag goes with 17 for vfat and 18 for ext4.
    const Case cases[] = {{"iso9660", false, 20}, {"udf", true, 20},  {"nfs4", false, 19}, {"cifs", false, 19},
                          {"smb3", false, 19},    {"vfat", true, 17}, {"ext4", false, 18}};
    for (const Case& c : cases) EXPECT_EQ(volumeTypeForFileSystem(c.fs, c.removable), c.type) << c.fs;

    DriveInfo drives;
    ASSERT_TRUE(drives.addDrive("/"));
    ASSERT_EQ(drives.drives().size(), 1u);
    EXPECT_EQ(drives.drives()[0].letter, 0);
    EXPECT_EQ(drives.drives()[0].path, "/");
}

TEST_F(LocalItems, UserFoldersAreFoundAndCreated) {
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    // With HOME inside the temporary folder, the folders created below land there and go away in
    // TearDown.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::create_directories(dir / "config");
    // Only the desktop is configured, so Documents and Pictures have to come from default names
    // under HOME. The $HOME in the value must be expanded.
    write(dir / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");

    DomainFolders folders;
    folders.initWithLocalFolders();
    EXPECT_EQ(folders.desktop(), (dir / "Bureau").string());
    EXPECT_EQ(folders.document(), (dir / "Documents").string());
    EXPECT_TRUE(fs::is_directory(dir / "Bureau"));
    EXPECT_TRUE(fs::is_directory(dir / "Pictures"));
    EXPECT_FALSE(folders.miscInfoFile().has_value());

    // The checks above are EXPECTs, which carry on after a failure. An ASSERT there would return
    // before HOME is restored.
    if (oldHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
    if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zem
