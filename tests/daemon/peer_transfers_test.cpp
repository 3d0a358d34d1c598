// The peer's uploads into this computer and the downloads this computer serves, through a
// core on the cable, driven by the peer's raw commands: byte-exact at the chunk boundaries.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "daemon_core_fixture.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// Plays the peer against one core over an emulated cable, first uploading files in hand-made
// chunks and then asking for the same files back. A file's position in the size list ties
// everything together: its name, its content seed and its file ID, which is 100 plus the position
// for the upload and 200 plus it for the download. Content is generated again for each comparison
// instead of being stored, so both directions are measured against the same source.
constexpr size_t kChunk = kFileDataChunkSize;
// The sizes sit around the chunk boundary and need 0, 1, 1, 1, 2 and 4 chunks.
const std::vector<size_t> kSizes{0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7};

std::vector<uint8_t> content(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // The same size and seed give the same bytes, and unsigned arithmetic wraps by definition.
    // Seed 0 starts at x = 1, so the first step gives 1015568748, whose top byte is 60.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return out;
}

std::vector<uint8_t> readFile(const fs::path& p) {
    // A file that cannot be opened reads as empty, so for the size 0 case the caller has to check
    // separately that the file exists.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PeerTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(computer.waitConnected());
        ASSERT_TRUE(peer.waitActive());
        LoginCommand login;
        login.setOSVersion(0x10);
        login.setLoginName("peer");
        peer.sendCommand(login);
        // The login takes effect on the core's side some time after it is sent, so the tests start
        // once the core has registered it.
        ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->remoteDidLogin(); }));
    }

    // Waits for the DownloadMultiFileFinished of a session.
    bool waitForFinish(uint32_t session) {
        // Looks through all that has arrived before waiting for more, so a finish that came before
        // the call is found too. A finish of another session is passed over.
        for (size_t n = 1;; ++n) {
            for (const auto& c : peer.received)
                if (auto* f = commandAs<DownloadMultiFileFinished>(c.get()); f && f->sessionID() == session) return true;
            if (!peer.waitForCommands(n)) return false;
        }
    }

    LogLines log;
    // Declared before the computer and the peer, whose initializers use it.
    std::shared_ptr<plat::cable::EmulatedCable> cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer{cable, 0, "here"};
    ScriptedPeer peer{cable, 1};
};

TEST_F(PeerTransfers, UploadIntoThisComputerAndServedDownloadAreByteExact) {
    const fs::path in = computer.files / "in";
    fs::create_directories(in);  // the peer makes the folder first (MakeNewDirectory)
    // Upload: the files with data are announced, the empty one comes as a zero-length file.
    UploadMultipleFile announce;
    announce.setMultiSessionID(7);
    UploadMultipleFileZeroLength empty;
    empty.setMultiSessionID(7);
    for (uint32_t i = 0; i < kSizes.size(); ++i) {
        const std::string dest = (in / ("f" + std::to_string(i))).string();
        if (kSizes[i] == 0)
            empty.addFile(dest, 100 + i);
        else
            announce.addFile(dest, 100 + i);
    }
    peer.sendCommand(empty);
    peer.sendCommand(announce);
    for (uint32_t i = 0; i < kSizes.size(); ++i) {
        if (kSizes[i] == 0) continue;
        const auto data = content(kSizes[i], i);
        // Rounds up: kChunk bytes give 1 chunk, kChunk + 1 bytes give 2.
        const uint32_t count = uint32_t((data.size() + kChunk - 1) / kChunk);
        for (uint32_t index = 1; index <= count; ++index) {
            UploadFileData chunk;
            chunk.setSessionFileID(100 + i);
            chunk.setTotalCount(count);
            chunk.setCurrentCountIndex(index);
            // Chunk indexes start at 1, offsets at 0. For 3 * kChunk + 7 bytes, index 4 starts at
            // 3 * kChunk and the min below cuts it to 7 bytes.
            const size_t at = size_t(index - 1) * kChunk;
            chunk.setFileData({data.begin() + at, data.begin() + std::min(data.size(), at + kChunk)});
            peer.sendCommand(chunk);
        }
    }
    ASSERT_TRUE(waitForFinish(7));
    for (uint32_t i = 0; i < kSizes.size(); ++i) {
        SCOPED_TRACE(kSizes[i]);
        EXPECT_TRUE(fs::is_regular_file(in / ("f" + std::to_string(i))));
        EXPECT_TRUE(readFile(in / ("f" + std::to_string(i))) == content(kSizes[i], i));
    }

    // Download: the same files served back.
    DownloadMultipleFile request;
    request.setMultiSessionID(8);
    for (uint32_t i = 0; i < kSizes.size(); ++i)
        request.addFile((in / ("f" + std::to_string(i))).string(), 200 + i, "/far/f" + std::to_string(i));
    // Must come before the request is sent: it drops the upload's replies, which would otherwise
    // be counted below, and cannot drop an answer to the download.
    peer.received.clear();
    peer.sendCommand(request);
    ASSERT_TRUE(waitForFinish(8));
    // Keyed by file ID, then chunk index, so joining follows the index order and not the order of
    // arrival.
    std::map<uint32_t, std::map<uint32_t, std::vector<uint8_t>>> chunks;
    std::map<uint32_t, uint32_t> counts;
    size_t attributes = 0;
    for (const auto& c : peer.received) {
        if (auto* d = commandAs<DownloadFileData>(c.get())) {
            chunks[d->sessionFileID()][d->currentCountIndex()].assign(d->fileData().begin(), d->fileData().end());
            counts[d->sessionFileID()] = d->totalCount();
        }
        if (c->commandID() == cmd::kChangeFileAttribute) ++attributes;
    }
    EXPECT_EQ(attributes, kSizes.size());
    for (uint32_t i = 0; i < kSizes.size(); ++i) {
        SCOPED_TRACE(kSizes[i]);
        const uint32_t id = 200 + i;
        // A file for which nothing arrived passes here as 0 equal to 0; the content comparison
        // below catches it.
        ASSERT_EQ(chunks[id].size(), counts[id]);
        std::vector<uint8_t> joined;
        for (auto& [index, bytes] : chunks[id]) joined.insert(joined.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(joined == content(kSizes[i], i));
    }
}

}  // namespace
}  // namespace zem::test
