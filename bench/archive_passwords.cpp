// Which passwords restore which entries: every regular file of a folder, and files made to
// stress the password check, go into store archives with one password; then every entry is
// extracted with that password, with passwords a user might mistype for it, and with the
// header's text changed. Each try is counted as refused, right bytes or other bytes.
//
//   bench_archive_passwords FOLDER WORKDIR
//
// Archives: store mode and compress mode as this engine writes them, and compress mode as
// older writers did (blocks the compressor cannot shrink kept raw, built here record by
// record). Rows:
//   wrong       each mistyped, shortened, lengthened, doubled or unrelated password
//   right       the password the entries were written with
//   text=T      the header's text set to T, tried with T
//   text=T/right  the same header, tried with the password the entries were written with
// and, after the wrong row, the wrong passwords that restored any entry; for the older
// archive, its entries by the records they hold.
// Figures, not a test: it always exits 0 once it has run.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/core/log.hpp"

namespace fs = std::filesystem;
using namespace packvault;

namespace {

const std::string kRight = "Kestrel7Moon";
// The header's text changed three ways: last character, one in the middle, cut short.
const std::vector<std::string> kTexts = {"Kestrel7Mood", "Kestrel7MoXn", "Kestrel7Mo"};

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(random());
    return out;
}

// Files the corpus may lack: sizes around the raw limit and the cipher's unit, random bytes
// in lengths that are multiples of the password's period, highly compressible blocks whose
// streams end within a few bytes, and older-style mixes of a coded and a raw block.
std::vector<fs::path> craft(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    uint32_t seed = 1;
    for (size_t n : {1, 2, 3, 4, 8, 11, 12, 13, 15, 16, 17, 24, 31, 32, 48, 60, 63, 64, 65, 96, 100, 120, 4096, 24000,
                     24001, 65536, 300000})
        files.push_back({"random-" + std::to_string(n), noise(n, seed++)});
    for (size_t n : {65u, 100u, 1000u, 65536u, 1u << 20, (1u << 20) + 1, 3u << 20})
        files.push_back({"zeros-" + std::to_string(n), std::vector<uint8_t>(n, 0)});
    std::vector<uint8_t> text;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/share/common-licenses"))
        if (entry.is_regular_file() && text.size() < (2u << 20)) {
            const auto bytes = readFile(entry.path());
            text.insert(text.end(), bytes.begin(), bytes.end());
        }
    while (!text.empty() && text.size() < (2u << 20)) text.insert(text.end(), text.begin(), text.end());
    if (!text.empty()) {
        text.resize(2u << 20);
        for (size_t tail : {1, 40, 64, 24000}) {
            std::vector<uint8_t> mixed(text.begin(), text.begin() + (1u << 20));
            const auto random = noise(tail, seed++);
            mixed.insert(mixed.end(), random.begin(), random.end());
            files.push_back({"text-then-random-" + std::to_string(tail), mixed});
        }
        files.push_back({"text-2MiB", text});
    }
    for (size_t tail : {40, 24000}) {
        std::vector<uint8_t> mixed(1u << 20, 0);
        const auto random = noise(tail, seed++);
        mixed.insert(mixed.end(), random.begin(), random.end());
        files.push_back({"zeros-then-random-" + std::to_string(tail), mixed});
    }
    std::vector<fs::path> paths;
    for (const auto& [name, bytes] : files) {
        paths.push_back(folder / name);
        writeFile(paths.back(), bytes);
    }
    return paths;
}

std::vector<std::string> wrongPasswords() {
    std::vector<std::string> out;
    for (size_t i = 0; i < kRight.size(); ++i) {
        std::string typo = kRight;
        typo[i] = typo[i] == 'X' ? 'Y' : 'X';
        out.push_back(typo);
        if (std::isalpha(uint8_t(kRight[i]))) {
            std::string cased = kRight;
            cased[i] = char(std::isupper(uint8_t(cased[i])) ? std::tolower(uint8_t(cased[i]))
                                                            : std::toupper(uint8_t(cased[i])));
            out.push_back(cased);
        }
    }
    for (size_t n = 1; n < kRight.size(); ++n) out.push_back(kRight.substr(0, n));
    for (const std::string& other : {kRight + "!", kRight + kRight, kRight + kRight + kRight, kRight + "K",
                                     std::string("kestrel7moon"), std::string(""), std::string("pw"),
                                     std::string("correct horse"), std::string("Tr0ub4dor&3")})
        out.push_back(other);
    return out;
}

// An archive as older writers made it in compress mode: every block the record
// makeCompressedRecord gives. Returns false when a file cannot be read.
// The older entries by their records: coded only, raw only, raw records a coded record's
// streams reach past (proven), and raw records longer than that (not proven).
struct OlderKinds {
    std::atomic<unsigned> coded{0}, raw{0}, provenMix{0}, unprovenMix{0};
};

void classify(std::span<const uint8_t> records, uint32_t blocks, OlderKinds& kinds) {
    size_t at = 0;
    bool coded = false, raw = false;
    uint64_t longestRaw = 0, longestStream = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint16_t status = format::getU16(records.data() + at + 8);
        if (status == kStatusRaw) {
            raw = true;
            const uint32_t n = format::getU32(records.data() + at + 10);
            longestRaw = std::max<uint64_t>(longestRaw, n);
            at += 14 + n;
        } else {
            coded = true;
            size_t p = at + 23;
            for (int stream = 0; stream < 2; ++stream) {
                const uint32_t n = format::getU32(records.data() + p);
                longestStream = std::max<uint64_t>(longestStream, n);
                p += 4 + n;
            }
            at = p;
        }
    }
    if (!raw) ++kinds.coded;
    else if (!coded) ++kinds.raw;
    else if (longestStream >= longestRaw + 4) ++kinds.provenMix;
    else ++kinds.unprovenMix;
}

bool writeOlderArchive(const fs::path& path, const std::vector<fs::path>& files, OlderKinds& kinds) {
    std::vector<std::vector<uint8_t>> entries(files.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            const auto bytes = readFile(files[i]);
            std::vector<uint8_t> records;
            uint32_t blocks = 0;
            for (size_t at = 0; at < bytes.size(); at += kMaxBlockSize, ++blocks) {
                const size_t n = std::min(kMaxBlockSize, bytes.size() - at);
                const auto record = makeCompressedRecord(std::span(bytes).subspan(at, n), kRight);
                records.insert(records.end(), record.begin(), record.end());
            }
            if (blocks) classify(records, blocks, kinds);
            auto entry = format::encodeEntry(
                format::EntryHeader{std::to_string(i), 1000, 0x81A4, records.size(), bytes.size(), blocks, 0}, 2);
            entry.insert(entry.end(), records.begin(), records.end());
            entries[i] = std::move(entry);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::min(8u, std::thread::hardware_concurrency())); ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    format::ArchiveHeader header = newArchiveHeader(kRight, "");
    header.entryCount = uint32_t(files.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto head = format::encodeHeader(header);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    for (const auto& entry : entries) out.write(reinterpret_cast<const char*>(entry.data()), std::streamsize(entry.size()));
    return ok && bool(out);
}

struct Tally {
    uint64_t tries = 0, refused = 0, rightBytes = 0, otherBytes = 0, otherFailure = 0;
};

// Extracts every entry with `password` in one batch and compares what appears.
Tally tryAll(Engine& engine, const fs::path& archive, const std::vector<fs::path>& files, const std::string& password,
             const fs::path& outFolder) {
    fs::remove_all(outFolder);
    fs::create_directories(outFolder);
    const int folder = ::open(outFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<ExtractJob> jobs;
    for (size_t i = 0; i < files.size(); ++i) jobs.push_back({std::to_string(i), folder, std::to_string(i)});
    Tally tally;
    if (engine.extractFilesAt(archive, jobs, password, nullptr) != 0) {
        std::fprintf(stderr, "batch failed\n");
        ::close(folder);
        return tally;
    }
    ::close(folder);
    for (size_t i = 0; i < files.size(); ++i) {
        ++tally.tries;
        if (jobs[i].result == rc::kCheckMismatch) {
            ++tally.refused;
        } else if (jobs[i].result != 0) {
            ++tally.otherFailure;
            std::fprintf(stderr, "%s: result %d\n", files[i].c_str(), jobs[i].result);
        } else if (readFile(outFolder / jobs[i].targetName) == readFile(files[i])) {
            ++tally.rightBytes;
        } else {
            ++tally.otherBytes;
        }
    }
    fs::remove_all(outFolder);
    return tally;
}

void print(const char* archive, const std::string& row, const Tally& t) {
    std::printf("%-10s %-22s tries %7llu  refused %7llu  right bytes %6llu  other bytes %5llu  other failures %llu\n",
                archive, row.c_str(), (unsigned long long)t.tries, (unsigned long long)t.refused,
                (unsigned long long)t.rightBytes, (unsigned long long)t.otherBytes,
                (unsigned long long)t.otherFailure);
}

void add(Tally& sum, const Tally& t) {
    sum.tries += t.tries;
    sum.refused += t.refused;
    sum.rightBytes += t.rightBytes;
    sum.otherBytes += t.otherBytes;
    sum.otherFailure += t.otherFailure;
}

// Every row for one archive.
void measure(Engine& engine, const char* label, const fs::path& archive, const std::vector<fs::path>& files,
             const fs::path& work) {
    const fs::path out = work / "out";
    print(label, "right", tryAll(engine, archive, files, kRight, out));
    Tally wrong;
    std::string restoring;  // the wrong passwords that restored entries, each with how many
    for (const std::string& password : wrongPasswords()) {
        const Tally t = tryAll(engine, archive, files, password, out);
        add(wrong, t);
        if (t.rightBytes || t.otherBytes)
            restoring += " \"" + password + "\" " + std::to_string(t.rightBytes) +
                         (t.otherBytes ? "+" + std::to_string(t.otherBytes) + " other" : "") + ";";
    }
    print(label, "wrong (" + std::to_string(wrongPasswords().size()) + " passwords)", wrong);
    std::printf("%-10s   wrong passwords that restored entries (right bytes):%s\n", label, restoring.c_str());
    for (const std::string& text : kTexts) {
        if (engine.setHeaderTexts(archive, "", text) != 0) std::fprintf(stderr, "cannot set the text %s\n", text.c_str());
        print(label, "text=" + text, tryAll(engine, archive, files, text, out));
        print(label, "text=" + text + "/right", tryAll(engine, archive, files, kRight, out));
    }
    if (engine.setHeaderTexts(archive, "", kRight) != 0) std::fprintf(stderr, "cannot set the text back\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER WORKDIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1], work = fs::absolute(argv[2]);
    fs::create_directories(work);
    plat::setLogSink([](std::string_view) {});

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus, fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const size_t corpusFiles = files.size();
    for (const auto& crafted : craft(work / "crafted")) files.push_back(crafted);
    std::printf("files: %zu from %s, %zu crafted; %zu wrong passwords, header texts changed %zu ways\n", corpusFiles,
                corpus.c_str(), files.size() - corpusFiles, wrongPasswords().size(), kTexts.size());

    EngineOptions options;
    options.registryFolder = work / "registry";
    Engine engine(options);
    for (bool compress : {false, true}) {
        const fs::path archive = work / (compress ? "compress.qrz" : "store.qrz");
        fs::remove(archive);
        if (!engine.registry().writeText(kModeKey, kModeValue, compress ? "1" : "0").ok()) {
            std::fprintf(stderr, "cannot write the registry under %s\n", options.registryFolder.c_str());
            return 1;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            AddRequest request{archive, files[i], std::to_string(i), kRight, {}};
            if (int r = engine.addFile(request, nullptr)) std::fprintf(stderr, "%s: add %d\n", files[i].c_str(), r);
        }
        measure(engine, compress ? "compress" : "store", archive, files, work);
        fs::remove(archive);
    }
    const fs::path older = work / "older.qrz";
    OlderKinds kinds;
    if (!writeOlderArchive(older, files, kinds)) std::fprintf(stderr, "older archive incomplete\n");
    std::printf("older entries: coded only %u, raw only %u, raw within the coded streams %u, raw past them %u\n",
                kinds.coded.load(), kinds.raw.load(), kinds.provenMix.load(), kinds.unprovenMix.load());
    measure(engine, "older", older, files, work);
    fs::remove(older);
    return 0;
}
