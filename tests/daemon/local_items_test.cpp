// What this side tells the peer about its own items: directory records, the attributes
// command that follows a transfer, and the user folders; in a fresh temporary folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "../protocol/test_support.hpp"
#include "../support/scoped_env.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/local_file_service.hpp"
#include "daemon/misc/misc_info_exchange.hpp"
#include "model/file_time.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/user_folders.hpp"
#include "protocol/session_commands.hpp"
#include "support/desktop_rights.hpp"

namespace zem {
namespace {

namespace fs = std::filesystem;
using test::kMac;
using test::kWindows;

// Checks how real items on disk become what is sent to the peer. SetUp makes an empty folder for
// the test, which then fills it with files, links and folders and passes their paths on: to
// inspectItem and then directoryRecordFieldsFor, to changeFileAttributeForItem, or by way of the
// environment to userFolder and localDomainFolders. TZ, HOME and XDG_CONFIG_HOME belong to the
// whole process, so each is set before the calls whose results depend on it.
class LocalItems : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "protocol-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs the writable
        // buffer of a string of our own. The fixture's path is set after the check: if this fails,
        // it stays empty and TearDown has nothing to remove.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw. The read-only files go too, since removing a file
        // needs write permission on its folder, not on the file.
        fs::remove_all(dir, ec);
    }
    // The stream is a temporary, so the text is flushed and the file closed when the statement
    // ends. The parent folder must already exist.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path dir;
    test::LogCapture quiet;
};

TEST_F(LocalItems, DirectoryRecordAttributes) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    fs::create_directories(dir / "folder" / "sub");
    fs::create_directory(dir / "empty");
    write(dir / "file.txt", "12345");
    write(dir / ".hidden", "");
    write(dir / "readonly", "");
    fs::permissions(dir / "readonly", fs::perms::owner_read);
    // The target is relative and exists, so a lookup that followed the link would report a normal
    // file and fail the case below.
    fs::create_symlink("file.txt", dir / "link");
    write(dir / "bad\xff name", "");
    struct Case {
        const char* name;
        uint8_t peer;
        uint32_t attributes;
    };
    // Attributes are compared as a whole, so an extra bit fails too. The subdirectory bit depends
    // on both the item and the peer: "folder" holds "sub" and gets it for Windows but not for Mac,
    // while "empty" lacks it even for Windows.
    const Case cases[] = {
        {"folder", kWindows, fileattr::kDirectory | fileattr::kNormal | fileattr::kHasSubdirectories},
        {"folder", kMac, fileattr::kDirectory | fileattr::kNormal},
        {"empty", kWindows, fileattr::kDirectory | fileattr::kNormal},
        {"file.txt", kMac, fileattr::kNormal},
        {".hidden", kMac, fileattr::kHidden},
        {"readonly", kMac, fileattr::kReadOnly},
        {"link", kMac, fileattr::kSymbolicLink},
    };
    auto record = [&](const std::string& name, uint8_t peer) {
        const fs::path path = dir / name;
        auto item = plat::files::inspectItem(path);
        EXPECT_TRUE(item.ok()) << name;
        return item ? directoryRecordFieldsFor(*item, path.string(), osIsWindows(peer)) : std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(c.peer));
        const auto r = record(c.name, c.peer);
        // Stops before an empty record is dereferenced below.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->attributes, c.attributes);
        EXPECT_EQ(r->name, c.name);
    }
    const auto file = record("file.txt", kMac);
    EXPECT_EQ(file->size, 5u);
    EXPECT_NE(file->modificationTime, 0u);
    // No link string could name it again: left out.
    EXPECT_FALSE(record("bad\xff name", kMac).has_value());
}

TEST_F(LocalItems, ChangeFileAttributeFromAFile) {
    const char* oldTZ = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string savedTZ = oldTZ ? oldTZ : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // Puts the zone back on every way out, including the early return of a failed ASSERT. An unset
    // TZ is unset again, because an empty value is not the same as none.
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
    // Comes after the write, which would move the modification time again. Setting explicit times
    // needs ownership, not write permission, so the read-only mode is no obstacle.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto c = changeFileAttributeForItem(file.string(), clock);
    EXPECT_EQ(c->filePath(), file.string());
    EXPECT_TRUE(c->attribute() & fileattr::kReadOnly);
    // FILETIME counts 100 ns steps from 1601, which is 11644473600 s before the Unix epoch:
    // (978307200 + 11644473600) * 10000000 = 0x01C07385C89DC000.
    EXPECT_EQ(c->lastWriteTime(), 0x01C07385C89DC000ull);
    EXPECT_EQ(c->lastAccessTime(), 0x01C07385C89DC000ull);
    // utimensat cannot set a creation time, so no exact value can be expected here.
    EXPECT_NE(c->createTime(), 0u);

    // Dates and FILETIMEs agree both ways.
    const UnixSeconds y2001{std::chrono::seconds{978307200}};
    EXPECT_EQ(c->lastWriteDate(clock), y2001);
    ChangeFileAttribute dated;
    dated.setLastWriteDate(y2001, clock);
    EXPECT_EQ(dated.lastWriteTime(), 0x01C07385C89DC000ull);
    EXPECT_EQ(dated.lastWriteDate(clock), y2001);

    fs::create_symlink("a", dir / "l");
    EXPECT_TRUE(changeFileAttributeForItem((dir / "l").string(), clock)->attribute() & fileattr::kSymbolicLink);
    EXPECT_TRUE(changeFileAttributeForItem(dir.string(), clock)->attribute() & fileattr::kDirectory);

    // A missing item still gives a command object, with an empty path and no attributes, and it
    // can be encoded.
    auto missing = changeFileAttributeForItem((dir / "none").string(), clock);
    EXPECT_EQ(missing->filePath(), "");
    EXPECT_EQ(missing->attribute(), 0u);
    EXPECT_EQ(*missing->encodeData(kMac), test::hex("37 32x00"));  // no path: length 0
}

TEST_F(LocalItems, UserFoldersAreFoundAndCreated) {
    ScopedEnv home("HOME", dir.string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    fs::create_directories(dir / "config");
    write(dir / "config" / "user-dirs.dirs",
          "# written by the desktop\n"
          "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
          "XDG_MUSIC_DIR=\"relative/ignored\"\n"
          "XDG_PICTURES_DIR=\"" + (dir / "elsewhere" / "Bilder").string() + "\"\n");

    EXPECT_EQ(plat::files::userFolder(plat::files::UserFolder::Desktop), dir / "Bureau");
    // The relative entry in the file is passed over, and the default name under HOME is used
    // instead.
    EXPECT_EQ(plat::files::userFolder(plat::files::UserFolder::Music), dir / "Music");

    const DomainFolders folders = localDomainFolders();
    EXPECT_EQ(folders.desktop(), (dir / "Bureau").string());
    EXPECT_EQ(folders.document(), (dir / "Documents").string());
    EXPECT_EQ(folders.music(), (dir / "Music").string());
    EXPECT_EQ(folders.picture(), (dir / "elsewhere" / "Bilder").string());
    // Nothing in the test made these folders; for the second one the missing parent "elsewhere"
    // had to be made as well.
    EXPECT_TRUE(fs::is_directory(dir / "Bureau"));
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere" / "Bilder"));
    EXPECT_FALSE(folders.miscInfoFile().has_value());

    // A folder that cannot be made (a file in its place) is left out; without a home, none.
    fs::remove(dir / "config" / "user-dirs.dirs");
    // Clears the folder left by the earlier call so that a plain file can take its name.
    fs::remove_all(dir / "Documents");
    write(dir / "Documents", "a file");
    EXPECT_FALSE(localDomainFolders().document().has_value());
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_FALSE(plat::files::userFolder(plat::files::UserFolder::Desktop).has_value());
    EXPECT_FALSE(localDomainFolders().desktop().has_value());
}

}  // namespace
}  // namespace zem
