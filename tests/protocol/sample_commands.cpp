// One filled-in command of every class this side sends or receives.

#include "sample_commands.hpp"

#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"
#include "test_support.hpp"

namespace zem::test {

namespace {
// Builds a list of commands with their fields set to recognisable values, so that a field lost,
// cut short or swapped on the way through encoding and decoding shows up. Most blocks make one
// command, fill it and move it into the list. Classes that share a base are made together and
// filled through that base in a loop. The caller owns the returned commands, and each call builds
// new ones.
constexpr uint64_t kFileTime2001 = 0x01C07385C89DC000ull;  // 2001-01-01 00:00 UTC
}  // namespace

std::vector<CommandPtr> sampleCommands() {
    std::vector<CommandPtr> all;
    // The parameter is taken by value, so a command, being move-only, must be passed with
    // std::move. push_back then converts it to the base pointer.
    auto add = [&](auto c) { all.push_back(std::move(c)); };
    {
        auto c = std::make_unique<LoginCommand>();
        c->setOSVersion(0x10);
        c->setLoginSiteCodePage(0x1234);
        c->setLoginName("user");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<LogoutCommand>();
        c->setLogoutName("user");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<GetDirectoryInfo>();
        // The last character is three bytes in UTF-8 but one unit in UTF-16, so the path has 10
        // bytes and 8 units. Mixing up the two lengths would show.
        c->setDirectoryPath("/Users/\xE2\x82\xAC");
        add(std::move(c));
    }
    // A lambda fills the vector because the elements of an initializer list are const and could
    // not be moved out. The range-for keeps the returned vector alive until the loop ends.
    for (CommandPtr& p : [] {
             std::vector<CommandPtr> v;
             v.push_back(std::make_unique<DeleteDirectory>());
             v.push_back(std::make_unique<MakeNewDirectory>());
             v.push_back(std::make_unique<DeleteFile>());
             return v;
         }()) {
        // The cast to a reference throws std::bad_cast if a class in the list does not derive from
        // this base.
        auto& c = dynamic_cast<FilePathCommand&>(*p);
        // Four different bytes make a byte-order slip visible: reversed, this reads 0x04030201.
        c.setSessionFileID(0x01020304);
        c.setFilePath("C:\\x\\y");
        add(std::move(p));
    }
    {
        auto c = std::make_unique<RenameFile>();
        c->setSessionFileID(9);
        c->setOriginalFilePath("/a/old");
        c->setNewFilePath("/a/new");
        add(std::move(c));
    }
    for (CommandPtr& p : [] {
             std::vector<CommandPtr> v;
             v.push_back(std::make_unique<UploadFileData>());
             v.push_back(std::make_unique<DownloadFileData>());
             return v;
         }()) {
        auto& c = dynamic_cast<FileDataCommand&>(*p);
        c.setSessionFileID(3);
        c.setTotalCount(4);
        // Index and total differ, so swapping the two fields would be noticed.
        c.setCurrentCountIndex(2);
        c.setFileData(std::vector<uint8_t>(1000, 0x5A));
        add(std::move(p));
    }
    for (CommandPtr& p : [] {
             std::vector<CommandPtr> v;
             v.push_back(std::make_unique<FileTransferFail>());
             v.push_back(std::make_unique<DownloadFileDataFailed>());
             return v;
         }()) {
        auto& c = dynamic_cast<TransferFailureCommand&>(*p);
        c.setSessionFileID(11);
        c.setErrorCode(5);
        // The wire layout gives the tag six bytes, which this text fills exactly.
        c.setTag(tagFromText("ErrStr"));
        c.setErrorString("Access denied");
        add(std::move(p));
    }
    for (CommandPtr& p : [] {
             std::vector<CommandPtr> v;
             v.push_back(std::make_unique<DownloadMultipleFile>());
             v.push_back(std::make_unique<UploadMultipleFile>());
             v.push_back(std::make_unique<UploadMultipleFileZeroLength>());
             return v;
         }()) {
        // The two upload classes are filled through DownloadMultipleFile too, so all three must
        // keep deriving from it.
        auto& c = dynamic_cast<DownloadMultipleFile&>(*p);
        c.setMultiSessionID(77);
        // Just the download command gets a destination path; the two uploads pass an empty one.
        // The ID is read through p, so this must come before p is moved from.
        c.addFile("/src/a", 1, p->commandID() == cmd::kDownloadMultipleFile ? "/dst/a" : "");
        c.addFile("/src/b", 2, p->commandID() == cmd::kDownloadMultipleFile ? "/dst/b" : "");
        add(std::move(p));
    }
    {
        auto c = std::make_unique<DownloadMultipleFileAbort>();
        c->setSessionID(77);
        c->setErrorCode(1223);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<UploadMultipleFileConfirm>();
        c->setMultiSessionID(78);
        // This is above the 32-bit limit of 4294967295. Cut to 32 bits it would become 705032704.
        c->setAllFilesSize(5'000'000'000ull);
        c->setLargeFilesCount(1);
        c->addFile("D:\\big.iso", 4);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<UploadMultipleFileAbort>();
        c->setSessionID(78);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<ChangeFileAttribute>();
        // The value needs more than 16 bits: cut to 16 it would be 0x21.
        c->setAttribute(0x10021);
        c->setCreateTime(kFileTime2001);
        // The three times lie one tick apart, so exchanging any two of them changes the result.
        c->setLastAccessTime(kFileTime2001 + 1);
        c->setLastWriteTime(kFileTime2001 + 2);
        c->setFilePath("/tmp/link");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<XmlPacketCommand>();
        c->setXmlPacket("<QORMSG><NP_Cmd>Cmd_Test</NP_Cmd></QORMSG>");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<ResponseResult>();
        c->setRequestCommand(cmd::kGetDirectoryInfo);
        c->setSessionID(4);
        c->setErrorCode(3);
        // The high half is 1 and the low half 2, so both a dropped half and swapped halves are
        // visible.
        c->setFileSize(0x1'0000'0002ull);
        c->setExtraInfo(1, hex("01 02 03"));
        c->setTag(tagFromText("errStr"));
        c->setErrorString("Path not found");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<DirectoryInfo>();
        // The braces fill the item by position. The small numbers differ within and across the two
        // items, so a shifted field or a mixed-up item shows.
        c->addDirectoryItem({0x10, 1, 2, 3, 5'000'000'000ull, "folder"});
        c->addDirectoryItem({0x80, 4, 5, 6, 7, "file.txt"});
        c->setFreeSpaceSize(123456789012ull);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<DriveInfo>();
        // 18 and 17 are the types volumeTypeForFileSystem gives for a fixed ext4 volume and a
        // removable vfat one.
        c->addVolume("/", "System", 18);
        c->addVolume("/media/usb", "USB", 17);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<ResponseDownloadMultiFileZeroLength>();
        c->setSessionID(5);
        c->addFileID(7);
        c->addFileID(8);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<DownloadMultiFileFinished>();
        c->setSessionID(5);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<UploadMultiFileConfirmation>();
        // The second and fourth flags are set, a pattern that changes if the order is reversed.
        c->setFlags(0, 1, 0, 1);
        c->setSessionID(6);
        c->addExistFileID(9);
        add(std::move(c));
    }
    {
        auto c = std::make_unique<UploadMultiFileError>();
        c->setSessionID(6);
        c->setErrorCode(3);
        c->setErrorFileID(9);
        c->setErrorString("File system is read only");
        add(std::move(c));
    }
    {
        auto c = std::make_unique<DomainFolders>();
        c->setDesktop("/home/u/Desktop");
        c->setDocument("/home/u/Documents");
        c->setMusic("/home/u/Music");
        c->setPicture("/home/u/Pictures");
        // This field is optional: DomainFolders leaves it without a value when filled from the
        // local folders.
        c->setMiscInfoFile("/tmp/misc.xml");
        add(std::move(c));
    }
    return all;
}

}  // namespace zem::test
