// Whole-tree timing of the archive library: AddTree of a folder into a fresh store archive in
// compress mode with a given thread count, ExtractTree of it again, and a byte comparison.
//
//   bench_archive_tree FOLDER WORKDIR [THREADS [REPEATS]]
//
// THREADS 0 means the engine's default (the processors the process may use, at most 8). The best wall time
// of the repeats is kept for each direction, with the processor time of that run: of the
// calling thread (the part no other thread can take over) and of the whole process. The
// last line is machine-readable:
//   result threads=T input=BYTES archive=BYTES compress_s=S extract_s=S
//          compress_caller_cpu_s=S compress_cpu_s=S extract_caller_cpu_s=S extract_cpu_s=S
// WORKDIR receives the store, the list, the extracted tree and the registry file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

#include "archive/library/tree_context.hpp"
#include "archive/library/xml_document.hpp"
#include "platform/core/log.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor seconds (user and system) of the calling thread and of the whole process.
struct CpuTimes {
    double caller = 0, process = 0;
    static CpuTimes now() {
        auto total = [](int who) {
            rusage u {};
            ::getrusage(who, &u);
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        return {total(RUSAGE_THREAD), total(RUSAGE_SELF)};
    }
    CpuTimes operator-(const CpuTimes& o) const { return {caller - o.caller, process - o.process}; }
};

// The best wall time of the repeats and the processor times of that run.
struct Best {
    double wall = 1e300;
    CpuTimes cpu;
    void offer(double w, const CpuTimes& c) {
        if (w < wall) {
            wall = w;
            cpu = c;
        }
    }
};

std::string params(std::initializer_list<std::pair<const char*, std::string>> values) {
    packvault::CXMLMessage doc;
    for (const auto& [key, value] : values) doc.SetText(key, value, true);
    return doc.Serialize();
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `a` has an equal twin below `b`; returns their total size, or -1.
long long sameTree(const fs::path& a, const fs::path& b) {
    long long total = 0;
    for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const fs::path twin = b / fs::relative(it->path(), a);
        const std::string bytes = contents(it->path());
        if (contents(twin) != bytes) {
            std::fprintf(stderr, "%s differs\n", twin.c_str());
            return -1;
        }
        total += (long long)bytes.size();
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER WORKDIR [THREADS [REPEATS]]\n", argv[0]);
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]).lexically_normal();
    const fs::path work = fs::absolute(argv[2]);
    const unsigned threads = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 0;
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    fs::create_directories(work / "tmp");
    plat::setLogSink([](std::string_view) {});

    packvault::Engine engine(packvault::EngineOptions{work / "registry", threads});
    packvault::TreeOptions options;
    options.tempFolder = (work / "tmp").string();
    options.dataFolder = (work / "data").string();
    packvault::TreeContext context(engine, options);
    const std::string store = (work / "tree.qrz").string(), list = (work / "tree.qrx").string();
    const fs::path out = work / "tree.out";
    std::string name = source.filename().string();
    if (name.empty()) name = source.parent_path().filename().string();

    Best compress, extract;
    long long input = 0;
    for (int i = 0; i < repeats; ++i) {
        std::error_code ec;
        fs::remove_all(out, ec);
        const std::string add = params({{"PackvaultDBFileName", store},
                                        {"PackvaultListFileName", list},
                                        {"PackvaultAddSourceFolder", source.string()},
                                        {"PackvaultCompress", "Y"},
                                        {"PackvaultAppendToAdd", "N"},
                                        {"PackvaultSilentProcess", "Y"}});
        char error[packvault::kErrorXmlCapacity] = {};
        auto start = std::chrono::steady_clock::now();
        CpuTimes cpu = CpuTimes::now();
        if (context.AddTree(add.c_str(), error) != 1) {
            std::fprintf(stderr, "AddTree failed: %s\n", error);
            return 1;
        }
        compress.offer(seconds(std::chrono::steady_clock::now() - start), CpuTimes::now() - cpu);
        const std::string extractParams = params({{"PackvaultDBFileName", store},
                                            {"PackvaultListFileName", list},
                                            {"PackvaultExtractTargetFolder", out.string()},
                                            {"PackvaultExtractRootFolder", "\\" + name},
                                            {"PackvaultSilentProcess", "Y"}});
        fs::create_directories(out);
        start = std::chrono::steady_clock::now();
        cpu = CpuTimes::now();
        if (context.ExtractTree(extractParams.c_str()) != 1) {
            std::fprintf(stderr, "ExtractTree failed\n");
            return 1;
        }
        extract.offer(seconds(std::chrono::steady_clock::now() - start), CpuTimes::now() - cpu);
        input = sameTree(source, out / name);
        if (input < 0) return 1;
    }
    std::printf(
        "result threads=%u input=%lld archive=%llu compress_s=%.4f extract_s=%.4f compress_caller_cpu_s=%.4f "
        "compress_cpu_s=%.4f extract_caller_cpu_s=%.4f extract_cpu_s=%.4f\n",
        engine.threads(), input, static_cast<unsigned long long>(fs::file_size(store)), compress.wall, extract.wall,
        compress.cpu.caller, compress.cpu.process, extract.cpu.caller, extract.cpu.process);
    return 0;
}
