// How the archive library scales with the number of files: a first AddTree of a tree of N
// small files, an AddTree in append mode over the same tree (every file replaced: an
// existence check, an add and a delete per file), and N single extractions one call each.
//
//   bench_archive_append [--benchmark_filter=...]
//
// Counters: `per_file_us`, wall microseconds per file of the timed step; for the append, also
// `x_first_add`, its time as a multiple of the first add of the same tree. The trees are made
// in a private temporary folder and removed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/library/tree_context.hpp"
#include "archive/library/xml_document.hpp"
#include "platform/core/log.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A scratch folder with a tree of `files` small text files, 100 to a folder.
struct Workspace {
    fs::path root;
    fs::path tree;
    std::vector<std::string> listPaths;  // "\tree\dNN\fNNNN.txt"

    explicit Workspace(int files) {
        root = fs::temp_directory_path() / ("bench-archive-append-" + std::to_string(::getpid()));
        fs::remove_all(root);
        tree = root / "tree";
        for (int i = 0; i < files; ++i) {
            const std::string folder = "d" + std::to_string(i / 100);
            const std::string name = "f" + std::to_string(i) + ".txt";
            fs::create_directories(tree / folder);
            std::ofstream(tree / folder / name) << "file " << i << " of the benchmark tree\n"
                                                << std::string(size_t(200 + i % 300), char('a' + i % 26)) << "\n";
            listPaths.push_back("\\tree\\" + folder + "\\" + name);
        }
        plat::setLogSink([](std::string_view) {});
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

std::string params(std::initializer_list<std::pair<const char*, std::string>> values) {
    packvault::CXMLMessage doc;
    for (const auto& [key, value] : values) doc.SetText(key, value, true);
    return doc.Serialize();
}

struct Library {
    packvault::Engine engine;
    packvault::TreeContext context;
    std::string store, list;

    explicit Library(const Workspace& w)
        : engine(packvault::EngineOptions{w.root / "registry", 1}),
          context(engine, options(w)),
          store((w.root / "tree.qrz").string()),
          list((w.root / "tree.qrx").string()) {}

    static packvault::TreeOptions options(const Workspace& w) {
        packvault::TreeOptions o;
        o.tempFolder = (w.root / "tmp").string();
        o.dataFolder = (w.root / "data").string();
        fs::create_directories(w.root / "tmp");
        return o;
    }

    bool add(const Workspace& w, bool append) {
        const std::string p = params({{"PackvaultDBFileName", store},
                                      {"PackvaultListFileName", list},
                                      {"PackvaultAddSourceFolder", w.tree.string()},
                                      {"PackvaultCompress", "Y"},
                                      {"PackvaultAppendToAdd", append ? "Y" : "N"},
                                      {"PackvaultSilentProcess", "Y"}});
        char error[packvault::kErrorXmlCapacity] = {};
        return context.AddTree(p.c_str(), error) == 1;
    }
};

// First add, then an append that replaces every file; the append's time against the first's.
void BM_AppendReplacesEveryFile(benchmark::State& state) {
    const int files = int(state.range(0));
    Workspace w(files);
    double first = 0, append = 0;
    for (auto _ : state) {
        Library library(w);
        auto start = std::chrono::steady_clock::now();
        if (!library.add(w, false)) state.SkipWithError("first AddTree failed");
        first = seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        if (!library.add(w, true)) state.SkipWithError("appending AddTree failed");
        append = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(append);
    }
    state.counters["first_add_s"] = first;
    state.counters["append_s"] = append;
    state.counters["x_first_add"] = first > 0 ? append / first : 0;
    state.counters["per_file_us"] = append * 1e6 / files;
}
BENCHMARK(BM_AppendReplacesEveryFile)->Arg(750)->Arg(1500)->Arg(3000)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kSecond);

// N extractions of single files, one engine call each, from an archive of N files.
void BM_SingleExtractions(benchmark::State& state) {
    const int files = int(state.range(0));
    Workspace w(files);
    Library library(w);
    if (!library.add(w, false)) {
        state.SkipWithError("AddTree failed");
        return;
    }
    const fs::path out = w.root / "out.txt";
    // The list's password is the archive's: the one the store's header names.
    const std::string password = packvault::CFileTreeXML::UnscrambleETText(library.context.ListDocument().GetET());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& listPath : w.listPaths) {
            const std::string entry = packvault::TreeContext::ScrambleEntryName(listPath);
            if (library.engine.extractFile(library.store, entry, out, password) != 0) {
                state.SkipWithError("extraction failed");
                break;
            }
        }
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
        state.counters["per_file_us"] = seconds(std::chrono::steady_clock::now() - start) * 1e6 / files;
    }
}
BENCHMARK(BM_SingleExtractions)->Arg(1500)->Arg(3000)->Arg(6000)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
