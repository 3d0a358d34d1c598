#include "daemon/files/local_file_command_sink.hpp"

#include <gtest/gtest.h>

#include "../platform/files/files_test_util.hpp"
#include "../platform/test_dir.hpp"
#include "protocol/link_packet.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

using namespace zem;

namespace {

// Takes every packet and rebuilds the commands they carry, as the peer would read them.
class CapturePort : public LinkPort {
public:
    int sendPacket(const uint8_t* payload) override {
        // A payload that does not complete a command yields nothing, so commands grows by one for
        // each whole command, however many packets it took.
        if (auto bytes = reassembler.addPayload({payload, kPacketPayloadSize})) commands.push_back(std::move(*bytes));
        return 1;
    }
    int sendQueueLength() override { return 0; }
    int readPacket(uint8_t*) override { return kLinkReceiveEmpty; }

    template <class T>
    std::unique_ptr<T> take(size_t i, uint8_t peerOS) {
        // Reads by index and leaves the entry in place, so positions stay valid for the whole
        // test. at() throws on a missing command where [] would read past the end.
        auto decoded = decodeCommand(std::span<const uint8_t>(commands.at(i)), peerOS);
        EXPECT_TRUE(decoded.ok());
        // The fatal ASSERT macros need a function that returns void, so this one records the
        // failure and leaves by hand.
        if (!decoded.ok()) return nullptr;
        auto command = std::move(*decoded);
        // Checked while the command is still owned, so that the message can name the class that
        // did arrive.
        EXPECT_NE(commandAs<T>(command.get()), nullptr) << command->className();
        return std::unique_ptr<T>(commandAs<T>(command.release()));
    }

    Reassembler reassembler;
    std::vector<std::vector<uint8_t>> commands;
};

class CommandSinkTest : public ::testing::Test {
protected:
    CommandSinkTest() { peer.setRemoteOSVersion(kMac); }

    static constexpr uint8_t kMac = 0x10;
    CapturePort port;
    plat::FakeClock clock;
    ZEMGlobalVariableManager peer;
    // Takes port and clock by name, as the sink below takes sender and peer, so the members have
    // to stay declared in this order.
    CommandSender sender{port, clock, [] { return true; }};
    std::vector<std::pair<std::string, std::string>> attributes;
    // The last callback stands in for setting attributes: it notes the pair and reports success,
    // so the test can compare what it was given.
    LocalFileCommandSink sink{sender, peer, [] { return true; }, [this](const std::string& s, const std::string& p) {
                                  attributes.emplace_back(s, p);
                                  return plat::Result<void>();
                              }};
};

}  // namespace

TEST_F(CommandSinkTest, EachAnswerIsOneCommand) {
    PeerResultAnswer abort{cmd::kDownloadMultipleFileAbort, 1, 30};
    // The text is what makes the two results differ: this one arrives with the "ErrStr" tag, the
    // next one, without a text, with an empty tag.
    abort.errorText = kRemoteUserAbort;
    ASSERT_TRUE(sink.sendResult(abort).ok());
    ASSERT_TRUE(sink.sendResult(PeerResultAnswer{cmd::kMakeNewDirectory, 0, 4}).ok());
    ASSERT_TRUE(sink.sendUploadConfirmation({0, 1, 1, 1, 9, {3, 4}}).ok());
    ASSERT_TRUE(sink.sendUploadMultiFileError(9, 3, 112, kNotEnoughSpace).ok());
    ASSERT_TRUE(sink.sendMultiFileFinished(9).ok());
    const std::vector<uint8_t> data = {'a', 'b', 'c'};
    ASSERT_TRUE(sink.sendDownloadFileData(7, 2, 1, data).ok());
    ASSERT_TRUE(sink.sendDriveInfo({{"/", "/", 18}, {"/media/usb", "usb", 17}}).ok());
    ASSERT_TRUE(sink.sendFileAttributes("/local/a", "D:\\a").ok());
    // Eight calls but seven commands, because sendFileAttributes puts nothing on the port.
    ASSERT_EQ(port.commands.size(), 7u);

    auto result = port.take<ResponseResult>(0, kMac);
    // Written as the literal 0x11, not as the constant used for sending, so that renumbering the
    // command would fail here. The same goes for 0x07 below.
    EXPECT_EQ(std::tuple(result->requestCommand(), result->requestResult(), result->sessionID()), std::tuple(0x11, 1, 30u));
    EXPECT_EQ(result->errorString(), kRemoteUserAbort);
    EXPECT_EQ(result->tag(), tagFromText("ErrStr"));
    auto plain = port.take<ResponseResult>(1, kMac);
    EXPECT_EQ(std::tuple(plain->requestCommand(), plain->requestResult(), plain->sessionID()), std::tuple(0x07, 0, 4u));
    EXPECT_EQ(plain->tag(), Tag{});

    auto confirmation = port.take<UploadMultiFileConfirmation>(2, kMac);
    EXPECT_EQ(confirmation->destRootPathReadOnlyFlag(), 1);
    EXPECT_EQ(confirmation->sessionID(), 9u);
    EXPECT_EQ(confirmation->existFileIDs(), (std::vector<uint32_t>{3, 4}));

    auto error = port.take<UploadMultiFileError>(3, kMac);
    EXPECT_EQ(std::tuple(error->sessionID(), error->errorFileID(), error->errorCode()), std::tuple(9u, 3u, 112u));
    EXPECT_EQ(error->errorMessage(), kNotEnoughSpace);

    EXPECT_EQ(port.take<DownloadMultiFileFinished>(4, kMac)->sessionID(), 9u);

    auto chunk = port.take<DownloadFileData>(5, kMac);
    EXPECT_EQ(std::tuple(chunk->sessionFileID(), chunk->totalCount(), chunk->currentCountIndex()), std::tuple(7u, 2u, 1u));
    EXPECT_EQ(std::vector<uint8_t>(chunk->fileData().begin(), chunk->fileData().end()), data);

    auto drives = port.take<DriveInfo>(6, kMac);
    // The names that come back are the first strings of the entries: "/media/usb", not "usb".
    EXPECT_EQ(drives->volumeNames(), (std::vector<std::string>{"/", "/media/usb"}));

    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"/local/a", "D:\\a"}}));
}

TEST_F(CommandSinkTest, AListingReachesThePeerAsRecords) {
    TestDir dir;
    writeText(dir.path() / "a.txt", "hello");
    std::filesystem::create_directory(dir.path() / "sub");
    ZEMWLErrorHandler texts;
    LocalFileService service(sink, peer, texts);
    service.replyRemoteDirectoryInfo(dir.path().string());
    // One request gives two commands: first the result, then the listing itself.
    ASSERT_EQ(port.commands.size(), 2u);
    auto result = port.take<ResponseResult>(0, kMac);
    EXPECT_EQ(std::tuple(result->requestCommand(), result->requestResult()), std::tuple(0x04, 0));
    auto listing = port.take<DirectoryInfo>(1, kMac);
    ASSERT_EQ(listing->directoryItemCount(), 2u);
    // Keyed by name because a directory is read in no fixed order. A repeated name would be
    // dropped here, so the size check after the loop also proves the two names differ.
    std::map<std::string, ZEMRemoteFileWrapper> items;
    for (const auto& item : listing->directoryItemWrappers()) items.emplace(item.filename(), item);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("a.txt").fileAttributes().size, 5u);
    EXPECT_FALSE(items.at("a.txt").isDirectory());
    EXPECT_TRUE(items.at("sub").isDirectory());
    EXPECT_GT(listing->freeSpaceSize(), 0u);

    // A listing that fails answers with the text the peer shows.
    service.replyRemoteDirectoryInfo((dir.path() / "missing").string());
    // Index 2, because the two commands of the successful listing are still stored before it.
    auto failed = port.take<ResponseResult>(2, kMac);
    EXPECT_EQ(std::tuple(failed->requestResult(), failed->errorCode()), std::tuple(1, 3u));
    EXPECT_EQ(failed->errorString(), "RemoteOperationError");
}
