// Throughput of the command protocol's file-data path, in-process and without the link:
// an 8 MiB file-data command is encoded and cut into link packets by CommandSender, queued
// on a memory port that stands in for the transport, read back by CommandReceiver,
// reassembled and decoded. Bytes/s count the chunk's data bytes.
//
//   FullPath/0  queued:    the whole command is queued first (130 packets), then received
//   FullPath/1  pipelined: every packet is received as soon as it is queued
//   SendOnly               encode and cut only; the port looks at each packet and drops it
//   ReceiveOnly            read, reassemble and decode packets recorded once beforehand
//
// Besides the rate each run reports, per command: the payload bytes the port copied in
// and out (port_in_x, port_out_x, as multiples of the data), the bytes allocated
// (alloc_x) and heap blocks of 1 MiB or more (big_allocs), and whether the decoded data
// lies in the one big block the receiver allocated, 17 bytes in (zero_copy_decode = 1).

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/log.hpp"
#include "protocol/command_receiver.hpp"
#include "protocol/command_sender.hpp"
#include "protocol/transfer_commands.hpp"

// ---- a counting allocator: bytes and big blocks handed out by operator new

namespace {

std::atomic<uint64_t> gAllocBytes{0};
std::atomic<uint64_t> gBigAllocs{0};
std::atomic<const void*> gLastBig{nullptr};
constexpr size_t kBigBlock = size_t{1} << 20;

void* countedAlloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    gAllocBytes.fetch_add(n, std::memory_order_relaxed);
    if (n >= kBigBlock) {
        gBigAllocs.fetch_add(1, std::memory_order_relaxed);
        gLastBig.store(p, std::memory_order_relaxed);
    }
    return p;
}

}  // namespace

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Payload = std::array<uint8_t, zem::kPacketPayloadSize>;

// The transport as the command layer sees it: a queue of payloads, each copied in by
// sendPacket and copied out by readPacket, as the real port does. Slots are allocated
// once so that the figures are the protocol's, not the allocator's.
class MemoryPort : public zem::LinkPort {
public:
    explicit MemoryPort(size_t capacity) : slots_(capacity) {
        for (auto& s : slots_) s = std::make_unique<Payload>();
    }

    // Called after each queued packet (the pipelined run drains the receiver there).
    void (*afterQueue)(void*) = nullptr;
    void* afterQueueArg = nullptr;
    // Drop packets instead of queuing them (the send-only run).
    bool discard = false;

    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t packetsIn = 0;
    const uint8_t* lastSendBuffer = nullptr;
    bool oneSendBuffer = true;  // every payload came from the same buffer

    int sendPacket(const uint8_t* payload) override {
        if (lastSendBuffer && lastSendBuffer != payload) oneSendBuffer = false;
        lastSendBuffer = payload;
        ++packetsIn;
        if (discard) {
            benchmark::DoNotOptimize(payload[zem::kPacketHeaderSize]);
            return 1;
        }
        if (count_ == slots_.size()) return zem::kLinkSendQueueFull;
        std::memcpy(slots_[(head_ + count_) % slots_.size()]->data(), payload, zem::kPacketPayloadSize);
        bytesIn += zem::kPacketPayloadSize;
        ++count_;
        const int length = static_cast<int>(count_);
        if (afterQueue) afterQueue(afterQueueArg);
        return length;
    }
    int sendQueueLength() override { return discard ? 0 : static_cast<int>(count_); }
    int readPacket(uint8_t* buffer) override {
        if (count_ == 0) return zem::kLinkReceiveEmpty;
        std::memcpy(buffer, slots_[head_]->data(), zem::kPacketPayloadSize);
        bytesOut += zem::kPacketPayloadSize;
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return static_cast<int>(count_);
    }

    // Replays recorded payloads (the receive-only run).
    void load(const std::vector<std::vector<uint8_t>>& packets) {
        head_ = 0;
        count_ = 0;
        for (const auto& p : packets) {
            std::memcpy(slots_[count_]->data(), p.data(), zem::kPacketPayloadSize);
            ++count_;
        }
    }

private:
    std::vector<std::unique_ptr<Payload>> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

constexpr uint8_t kPeerOS = zem::kDefaultLocalOSVersion;  // numbers travel big-endian both ways
constexpr size_t kChunk = zem::kFileDataChunkSize;        // 8 MiB
constexpr size_t kQueueSlots = 256;

std::vector<uint8_t> chunkData() {
    std::vector<uint8_t> data(kChunk);
    uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

const std::vector<uint8_t>& reference() {
    static const std::vector<uint8_t> data = chunkData();
    return data;
}

std::unique_ptr<zem::UploadFileData> makeCommand() {
    auto command = std::make_unique<zem::UploadFileData>();
    command->setSessionFileID(7);
    command->setTotalCount(3);
    command->setCurrentCountIndex(2);
    command->setFileData(reference());
    return command;
}

struct Quiet {
    Quiet() { previous = plat::setLogSink([](std::string_view) {}); }
    ~Quiet() { plat::setLogSink(previous); }
    plat::LogSink previous;
};

struct Receiving {
    zem::CommandReceiver* receiver;
    zem::CommandPtr last;
    uint64_t commands = 0;
};

void drain(void* arg) {
    auto* r = static_cast<Receiving*>(arg);
    while (auto command = r->receiver->next(kPeerOS)) {
        r->last = std::move(*command);
        ++r->commands;
    }
}

bool sameData(const zem::Command* command) {
    const auto* chunk = dynamic_cast<const zem::FileDataCommand*>(command);
    if (!chunk || chunk->currentCountIndex() != 2 || chunk->fileData().size() != kChunk) return false;
    return std::memcmp(chunk->fileData().data(), reference().data(), kChunk) == 0;
}

const uint8_t* dataOf(const zem::Command* command) {
    const auto* chunk = dynamic_cast<const zem::FileDataCommand*>(command);
    return chunk ? chunk->fileData().data() : nullptr;
}

void reportCounts(benchmark::State& state, const MemoryPort& port, uint64_t allocBytes, uint64_t bigAllocs,
                  uint64_t commands) {
    const double n = static_cast<double>(state.iterations());
    const double payload = n * kChunk;
    state.counters["port_in_x"] = static_cast<double>(port.bytesIn) / payload;
    state.counters["port_out_x"] = static_cast<double>(port.bytesOut) / payload;
    state.counters["alloc_x"] = static_cast<double>(allocBytes) / payload;
    state.counters["big_allocs"] = static_cast<double>(bigAllocs) / n;
    state.counters["packets"] = static_cast<double>(port.packetsIn) / n;
    state.counters["one_send_buffer"] = port.oneSendBuffer ? 1 : 0;
    state.counters["commands"] = static_cast<double>(commands) / n;
}

void FullPath(benchmark::State& state) {
    Quiet quiet;
    const bool pipelined = state.range(0) != 0;
    const auto command = makeCommand();
    MemoryPort port(kQueueSlots);
    zem::CommandSender sender(port, plat::Clock::real(), [] { return true; });
    zem::CommandReceiver receiver(port);
    Receiving receiving{&receiver, nullptr};
    if (pipelined) {
        port.afterQueue = drain;
        port.afterQueueArg = &receiving;
    }

    // One untimed round to check the bytes and warm the heap.
    if (!command->doCommand(sender, kPeerOS).ok()) return state.SkipWithError("send failed");
    drain(&receiving);
    if (!sameData(receiving.last.get())) return state.SkipWithError("decoded data differs");
    receiving.commands = 0;
    port.bytesIn = port.bytesOut = port.packetsIn = 0;

    bool zeroCopyDecode = true;
    const uint64_t allocStart = gAllocBytes.load();
    const uint64_t bigStart = gBigAllocs.load();
    for (auto _ : state) {
        receiving.last.reset();
        gLastBig.store(nullptr);
        if (!command->doCommand(sender, kPeerOS).ok()) return state.SkipWithError("send failed");
        if (!pipelined) drain(&receiving);
        const uint8_t* data = dataOf(receiving.last.get());
        if (!data) return state.SkipWithError("no command decoded");
        if (data != static_cast<const uint8_t*>(gLastBig.load()) + zem::kFileDataHeaderLength) zeroCopyDecode = false;
        benchmark::DoNotOptimize(data);
    }
    const uint64_t allocBytes = gAllocBytes.load() - allocStart;
    const uint64_t bigAllocs = gBigAllocs.load() - bigStart;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
    reportCounts(state, port, allocBytes, bigAllocs, receiving.commands);
    state.counters["zero_copy_decode"] = zeroCopyDecode ? 1 : 0;
    state.SetLabel(pipelined ? "pipelined" : "queued");
}

void SendOnly(benchmark::State& state) {
    Quiet quiet;
    const auto command = makeCommand();
    MemoryPort port(1);
    port.discard = true;
    zem::CommandSender sender(port, plat::Clock::real(), [] { return true; });
    const uint64_t allocStart = gAllocBytes.load();
    const uint64_t bigStart = gBigAllocs.load();
    for (auto _ : state) {
        if (!command->doCommand(sender, kPeerOS).ok()) return state.SkipWithError("send failed");
    }
    const uint64_t allocBytes = gAllocBytes.load() - allocStart;
    const uint64_t bigAllocs = gBigAllocs.load() - bigStart;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
    reportCounts(state, port, allocBytes, bigAllocs, 0);
}

void ReceiveOnly(benchmark::State& state) {
    Quiet quiet;
    const auto command = makeCommand();
    auto bytes = command->encodeData(kPeerOS);
    if (!bytes) return state.SkipWithError("encode failed");
    zem::PacketCounters counters;
    const auto packets = zem::wrappedCommandData(*bytes, counters);
    MemoryPort port(packets.size());
    zem::CommandReceiver receiver(port);
    Receiving receiving{&receiver, nullptr};
    port.load(packets);
    drain(&receiving);
    if (!sameData(receiving.last.get())) return state.SkipWithError("decoded data differs");
    receiving.commands = 0;
    port.bytesOut = 0;

    const uint64_t allocStart = gAllocBytes.load();
    const uint64_t bigStart = gBigAllocs.load();
    for (auto _ : state) {
        state.PauseTiming();
        receiving.last.reset();
        port.load(packets);
        state.ResumeTiming();
        drain(&receiving);
        benchmark::DoNotOptimize(receiving.last.get());
    }
    const uint64_t allocBytes = gAllocBytes.load() - allocStart;
    const uint64_t bigAllocs = gBigAllocs.load() - bigStart;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
    reportCounts(state, port, allocBytes, bigAllocs, receiving.commands);
}

// The floor: one plain copy of the chunk into a buffer it has not seen yet.
void MemcpyFloor(benchmark::State& state) {
    const auto& source = reference();
    std::vector<uint8_t> target(kChunk);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kChunk);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
}

}  // namespace

BENCHMARK(FullPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SendOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReceiveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
