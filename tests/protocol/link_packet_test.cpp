/*
 * Checks how commands are cut into fixed-size link packets and put together again. Cutting gives
 * each data packet a header of five 32-bit fields, fills the rest with zeros and adds an all-zero
 * closing packet; parsing, the chunk buffer and the reassembler then take payloads back in any
 * order. The tests mostly build packets with the real cutter, and write headers by hand where a
 * field has to be wrong. Counters and session numbers live in a PacketCounters object that carries
 * over from one command to the next.
 */
#include "protocol/link_packet.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

#include "platform/core/log.hpp"
#include "protocol/transfer_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

// Needs `n` of at least 1, since the first byte is overwritten. That byte must not be 0, or the
// parser would refuse chunk 0. The pattern repeats every 256 bytes, which does not divide the
// chunk size: chunk 1 starts at offset 65,496 with value 233, so swapped chunks do not compare
// equal.
std::vector<uint8_t> commandOfLength(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    bytes[0] = 0x0C;
    return bytes;
}

PacketHeader headerOf(const std::vector<uint8_t>& payload) { return PacketHeader::readFrom(payload.data()); }

// Writes the header as given, without matching its length field to `data`, so tests can make
// packets that claim more than they carry. `data` must fit behind the header.
std::vector<uint8_t> payload(PacketHeader h, std::span<const uint8_t> data) {
    std::vector<uint8_t> p(kPacketPayloadSize, 0);
    h.writeTo(p.data());
    std::copy(data.begin(), data.end(), p.begin() + kPacketHeaderSize);
    return p;
}

TEST(LinkPacket, CuttingTable) {
    struct Case {
        size_t length;
        uint32_t packets;
        uint32_t lastLength;
    };
    // One packet carries up to 65,496 bytes, so 65,497 leaves a second packet with 1 byte. The
    // last case is 128 full packets, 8,383,488 bytes, and a rest of 5,137.
    const Case cases[] = {
        {1, 1, 1},
        {65'496, 1, 65'496},
        {65'497, 2, 1},
        {8'388'625, 129, 5'137},  // a full file-data chunk command
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        PacketCounters counters;
        const auto command = commandOfLength(c.length);
        const auto packets = wrappedCommandData(command, counters);
        // The extra packet is the closing one; the chunk count in the headers leaves it out.
        ASSERT_EQ(packets.size(), c.packets + 1u);
        std::vector<uint8_t> joined;
        for (uint32_t i = 0; i < c.packets; ++i) {
            ASSERT_EQ(packets[i].size(), kPacketPayloadSize);
            const PacketHeader h = headerOf(packets[i]);
            EXPECT_EQ(h.counter, i + 1);
            EXPECT_EQ(h.session, 1u);
            EXPECT_EQ(h.chunkIndex, i);
            EXPECT_EQ(h.chunkCount, c.packets);
            // Every packet but the last must be full, since a receiver learns each chunk's size
            // from this field alone.
            EXPECT_EQ(h.dataLength, i + 1 == c.packets ? c.lastLength : kPacketDataMax);
            joined.insert(joined.end(), packets[i].begin() + kPacketHeaderSize,
                          packets[i].begin() + kPacketHeaderSize + h.dataLength);
            // Padding behind the data stays zero.
            EXPECT_TRUE(std::all_of(packets[i].begin() + kPacketHeaderSize + h.dataLength, packets[i].end(),
                                    [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(joined, command);
        EXPECT_TRUE(std::all_of(packets.back().begin(), packets.back().end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(LinkPacket, FirstPacketOfAFreshSenderIsByteExact) {
    // Logout with an empty name from a fresh sender, then the closing packet.
    PacketCounters counters;
    const std::vector<uint8_t> logout{0x02, 0x00};
    const auto packets = wrappedCommandData(logout, counters);
    ASSERT_EQ(packets.size(), 2u);
    // Five fields with the low byte first: counter 1, session 1, index 0, count 1, length 2. The
    // two command bytes follow at offset 20.
    std::vector<uint8_t> expected{0x01, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0x00};
    expected.resize(kPacketPayloadSize, 0);
    EXPECT_EQ(packets[0], expected);
    EXPECT_EQ(packets[1], std::vector<uint8_t>(kPacketPayloadSize, 0));
}

TEST(LinkPacket, CountersAndSessions) {
    PacketCounters counters;
    const std::vector<uint8_t> one{0x14};
    auto first = wrappedCommandData(one, counters);
    auto second = wrappedCommandData(one, counters);
    EXPECT_EQ(headerOf(first[0]).session, 1u);   // session 0 is replaced by 1
    EXPECT_EQ(headerOf(second[0]).session, 2u);  // the next command, the next session
    EXPECT_EQ(headerOf(second[0]).counter, 2u);  // the closing packet takes no counter

    // This sets the last counter used, so the next packet takes 0xFFFFFFFF. The command has
    // 130,994 bytes, two full packets and 2 bytes more, which gives three counters across the
    // wrap.
    counters.setLastCounter(0xFFFFFFFEu);
    auto wrap = wrappedCommandData(commandOfLength(65'497 * 2), counters);
    EXPECT_EQ(headerOf(wrap[0]).counter, 0xFFFFFFFFu);
    EXPECT_EQ(headerOf(wrap[1]).counter, 1u);  // 0 is skipped
    EXPECT_EQ(headerOf(wrap[2]).counter, 2u);

    // Unlike the counter, this is the session the next command will use. The first command takes
    // 0xFFFFFFFF; the second would get 0 and takes 1 instead.
    counters.setSession(0xFFFFFFFFu);
    wrappedCommandData(one, counters);
    auto afterWrap = wrappedCommandData(one, counters);
    EXPECT_EQ(headerOf(afterWrap[0]).session, 1u);
}

TEST(LinkPacket, ParsingRefusals) {
    const std::vector<uint8_t> data{0x39, 1, 2};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto cutShort = payload({7, 1, 0, 1, 3}, data);
    // Leaves the 20 header bytes and 2 data bytes, while the header announces 3.
    cutShort.resize(22);
    const Case cases[] = {
        {"counter 0 (closing packet)", payload({0, 1, 0, 1, 3}, data)},
        {"chunk 0 whose first data byte is 0", payload({7, 1, 0, 1, 3}, std::vector<uint8_t>{0, 1, 2})},
        {"data length above one packet", payload({7, 1, 0, 1, 65'497}, data)},
        {"data length past the bytes given", cutShort},
        {"shorter than a header", std::vector<uint8_t>(19, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CommandData::commandDataFromData(c.bytes).has_value());
    }
    // The same data with a valid header parses, so the refusals above come from the changed field
    // or size and not from the data.
    const auto good = payload({7, 9, 0, 1, 3}, data);
    const auto ok = CommandData::commandDataFromData(good);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->transferSessionID, 9u);
    EXPECT_EQ(std::vector<uint8_t>(ok->bufferData.begin(), ok->bufferData.end()), data);
}

// Every header here gets through the parser, which is why its result is used unchecked; the
// refusals come from the buffer. Header fields are counter, session, index, count and length.
TEST(LinkPacket, BufferRefusesMalformedChunks) {
    const std::vector<uint8_t> data{0x39, 1, 2};
    const auto firstPayload = payload({1, 5, 0, 3, 3}, data);
    const auto first = *CommandData::commandDataFromData(firstPayload);
    struct Case {
        const char* name;
        PacketHeader header;
    };
    // The buffer holds index 0 of 3 in session 5. Valid indexes run from 0 to 2, so 3 is just
    // outside, and each other case changes one thing the buffer has fixed from its first chunk.
    const Case added[] = {
        {"index equal to the count", {2, 5, 3, 3, 3}},
        {"count changed within the session", {2, 5, 1, 4, 3}},
        {"repeated index", {2, 5, 0, 3, 3}},
        {"another session", {2, 6, 1, 3, 3}},
    };
    for (const Case& c : added) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, so that one refusal cannot affect the next.
        auto buffer = CommandDataBuffer::initFromCommandData(first);
        ASSERT_TRUE(buffer.has_value());
        const auto p = payload(c.header, data);
        EXPECT_FALSE(buffer->addCommandDataToBuffer(*CommandData::commandDataFromData(p)));
        // A refused chunk leaves the buffer as it was, so the right chunk can still be added
        // later.
        EXPECT_EQ(buffer->receivedCount(), 1u);
    }
    // The first chunk sets the count for the whole session, so a bad count or index has to be
    // refused here, before a buffer exists.
    const Case started[] = {
        {"count 0", {1, 5, 0, 0, 3}},
        {"index beyond the count", {1, 5, 5, 2, 3}},
        {"count above the size cap", {1, 5, 0, kMaxChunkCount + 1, 3}},
    };
    for (const Case& c : started) {
        SCOPED_TRACE(c.name);
        const auto p = payload(c.header, data);
        EXPECT_FALSE(CommandDataBuffer::initFromCommandData(*CommandData::commandDataFromData(p)).has_value());
    }
}

TEST(LinkPacket, ACompleteBufferGivesItsCommand) {
    // A command of two chunks: the buffer gives nothing until both are in, then the command.
    DownloadFileData chunk;
    chunk.setSessionFileID(5);
    chunk.setTotalCount(1);
    chunk.setCurrentCountIndex(1);
    // The file data alone fills one packet, so the command's leading fields push the end of it
    // into a second.
    chunk.setFileData(std::vector<uint8_t>(kPacketDataMax, 0x61));
    const auto encoded = chunk.encodeData(test::kMac);
    ASSERT_TRUE(encoded);
    PacketCounters counters;
    const auto packets = wrappedCommandData(*encoded, counters);
    ASSERT_EQ(packets.size(), 3u);  // and the closing packet
    auto buffer = CommandDataBuffer::initFromData(packets[0]);
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(buffer->commandFromBuffer(test::kMac));
    ASSERT_TRUE(buffer->addDataToBuffer(packets[1]));
    auto command = buffer->commandFromBuffer(test::kMac);
    // Two levels: the outer value is empty until all chunks are in, and the inner one tells
    // whether the joined bytes could be decoded.
    ASSERT_TRUE(command && *command);
    auto* data = commandAs<DownloadFileData>(command->value().get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->sessionFileID(), 5u);
    EXPECT_EQ(data->fileData().size(), kPacketDataMax);
    EXPECT_FALSE(buffer->commandFromBuffer(test::kMac));  // taken
}

TEST(LinkPacket, BufferFromReceivedPayloadsJoinsChunksInIndexOrder) {
    // Chunks 2, 0, 1 of one session, straight from the payloads read off the link.
    const auto p0 = payload({1, 8, 0, 3, 2}, std::vector<uint8_t>{0x39, 0xA0});
    const auto p1 = payload({2, 8, 1, 3, 2}, std::vector<uint8_t>{0xA1, 0xA2});
    const auto p2 = payload({3, 8, 2, 3, 1}, std::vector<uint8_t>{0xA3});
    // A buffer may start from any chunk, here the last one; the count of 3 in its header tells how
    // many to expect.
    auto buffer = CommandDataBuffer::initFromData(p2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->transferSessionID(), 8u);
    EXPECT_TRUE(buffer->addDataToBuffer(p0));
    EXPECT_FALSE(buffer->addDataToBuffer(p0));  // a repeated index
    EXPECT_FALSE(buffer->addDataToBuffer(std::vector<uint8_t>(kPacketPayloadSize, 0)));  // the closing packet
    EXPECT_FALSE(buffer->isDataCompleted());
    EXPECT_TRUE(buffer->addDataToBuffer(p1));
    ASSERT_TRUE(buffer->isDataCompleted());
    // Joined by index and by each header's data length: 2, 2 and 1 bytes give 5, with no padding
    // in between.
    EXPECT_EQ(buffer->takeCommandBytes(), (std::vector<uint8_t>{0x39, 0xA0, 0xA1, 0xA2, 0xA3}));
    // No packet, no buffer.
    EXPECT_FALSE(CommandDataBuffer::initFromData(std::vector<uint8_t>(kPacketPayloadSize, 0)).has_value());
    EXPECT_FALSE(CommandDataBuffer::initFromData(std::vector<uint8_t>(10, 1)).has_value());

    const auto a = *CommandData::commandDataFromData(p0);
    const auto b = *CommandData::commandDataFromData(p1);
    // Compares by chunk index, 0 against 1 here, and gives the sign as -1, 0 or 1.
    EXPECT_EQ(a.currentIndexCompare(b), -1);
    EXPECT_EQ(b.currentIndexCompare(a), 1);
    EXPECT_EQ(a.currentIndexCompare(a), 0);
}

TEST(LinkPacket, DuplicateChunkIsLoggedAndRefused) {
    test::LogCapture log;
    const std::vector<uint8_t> data{0x39, 1, 2};
    auto buffer = CommandDataBuffer::initFromCommandData(*CommandData::commandDataFromData(payload({1, 5, 1, 3, 3}, data)));
    ASSERT_TRUE(buffer);
    // The counter is new but the index is the same, so a duplicate is recognised by its index
    // within the session.
    const auto again = payload({2, 5, 1, 3, 3}, data);
    EXPECT_FALSE(buffer->addCommandDataToBuffer(*CommandData::commandDataFromData(again)));
    EXPECT_EQ(log.lines.back(), "Add Command to Buffer Error: Command is already exist.");
}

TEST(LinkPacket, AnAnnouncedChunkCountReservesNothingBeforeTheChunksArrive) {
    const std::vector<uint8_t> data{0x39, 1, 2};
    auto buffer = CommandDataBuffer::initFromCommandData(*CommandData::commandDataFromData(payload({1, 5, 0, 1000, 3}, data)));
    ASSERT_TRUE(buffer);
    // Only 3 bytes have arrived. Reserving for the announced count would take 1,000 times 65,496
    // bytes, about 65 MB, on the word of one small packet.
    EXPECT_LT(buffer->heldBytes(), size_t{kPacketDataMax}) << "1,000 chunks were only announced";
}

TEST(LinkPacket, ChunksArrivingOutOfOrderJoinInOrder) {
    PacketCounters counters;
    const auto command = commandOfLength(kPacketDataMax * 2 + 10);
    auto packets = wrappedCommandData(command, counters);
    ASSERT_EQ(packets.size(), 4u);
    Reassembler reassembler;
    // The command comes out of the call that adds the last missing chunk, whichever index that is;
    // the calls before it return nothing.
    EXPECT_FALSE(reassembler.addPayload(packets[2]).has_value());
    EXPECT_FALSE(reassembler.addPayload(packets[0]).has_value());
    EXPECT_FALSE(reassembler.addPayload(packets[0]).has_value());  // duplicate: refused, nothing lost
    const auto joined = reassembler.addPayload(packets[1]);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, command);
    EXPECT_FALSE(reassembler.addPayload(packets[3]).has_value());  // closing packet
    // Neither the finished command nor the closing packet may leave anything behind that would mix
    // with the next session.
    EXPECT_FALSE(reassembler.hasPartialCommand());
}

TEST(LinkPacket, AnotherSessionDropsThePartialCommand) {
    PacketCounters counters;
    const auto big = commandOfLength(kPacketDataMax + 1);
    const auto small = commandOfLength(5);
    // Both commands share the counters, so they get sessions 1 and 2. The first needs two packets
    // and the second one.
    auto first = wrappedCommandData(big, counters);
    auto second = wrappedCommandData(small, counters);
    Reassembler reassembler;
    std::vector<std::string> lines;
    const auto previous = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(reassembler.addPayload(first[0]).has_value());
    // One packet both drops the unfinished session 1 and completes session 2, so the new command
    // is returned by the same call.
    EXPECT_EQ(reassembler.addPayload(second[0]), small);
    EXPECT_FALSE(reassembler.addPayload(first[1]).has_value());  // its command was dropped
    plat::setLogSink(previous);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    EXPECT_EQ(lines.front().rfind("previous buffer  ", 0), 0u) << lines.front();
    EXPECT_NE(lines.front().find(" exist !!"), std::string::npos) << lines.front();
}

// Seeded random headers against the reassembler: whatever comes out is whole and bounded.
TEST(LinkPacket, RandomPacketsNeverOverrunTheReassembler) {
    test::LogCapture quiet;
    // The fixed seed repeats the same packets on every run, and the braces below evaluate the
    // fields from left to right, so a failure can be reproduced.
    std::mt19937 random(7);
    Reassembler reassembler;
    std::vector<uint8_t> p(kPacketPayloadSize);
    for (int round = 0; round < 5000; ++round) {
        // Small ranges make sessions and indexes meet often, so commands do get completed. Each
        // range also reaches bad values: counter 0, count 0, an index not below the count, and
        // lengths up to 2 above the maximum.
        const PacketHeader h{static_cast<uint32_t>(random() % 3), static_cast<uint32_t>(random() % 3),
                             static_cast<uint32_t>(random() % 4), static_cast<uint32_t>(random() % 4),
                             static_cast<uint32_t>(random() % (kPacketDataMax + 3))};
        h.writeTo(p.data());
        p[kPacketHeaderSize] = static_cast<uint8_t>(random() % 2);
        // About half the payloads are cut to between 20 and 119 bytes, so the announced length
        // often goes past the bytes given.
        const size_t length = random() % 2 ? p.size() : kPacketHeaderSize + random() % 100;
        if (auto bytes = reassembler.addPayload(std::span<const uint8_t>(p.data(), length))) {
            ASSERT_FALSE(bytes->empty());
            // Counts go up to 3, so no command can be longer than three full chunks.
            ASSERT_LE(bytes->size(), size_t{3} * kPacketDataMax);
        }
    }
}

TEST(LinkPacket, LargestDirectoryListingFitsUnderTheCap) {
    // Comes to 36,175,331 bytes: 552 full packets and a rest of 21,539, so 553 chunks. With a cap
    // below that, the buffer would refuse such a listing at its first chunk.
    const size_t listing = 3 + size_t{65'535} * 552 + 8;
    EXPECT_EQ(chunkCountFor(listing), 553u);
    EXPECT_LE(chunkCountFor(listing), kMaxChunkCount);
}

}  // namespace
}  // namespace zem
