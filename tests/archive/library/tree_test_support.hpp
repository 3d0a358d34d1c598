/*
 * Builds files on disk, runs tree additions and extractions over them in a test's own directory,
 * and turns a folder into a map that can be compared with another. A test writes a source tree
 * with writeFile, fills parameters with addParams or extractParams, hands them to add or extract,
 * and compares snapshots. The parameters reach the context as the XML text that Params makes. Both
 * parameter builders default to the same store and list names, so an add and a later extract work
 * on the same pair of files.
 */
#pragma once
// A sandbox for tree operations: its own engine (registry in the sandbox), its own
// context (temporary folder, default data folder), and helpers to build and compare trees.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/library/tree_context.hpp"
#include "../../platform/test_dir.hpp"

namespace packvault::testing {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends as given, and a file already there is replaced, because the
    // stream truncates on open.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Relative path -> content ("<dir>" for folders) of everything below `root`.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A missing root gives the same empty map as an empty folder.
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The link test comes first because is_directory follows links: a link to a folder would
        // otherwise be recorded as "<dir>". The iterator does not descend into such a link, so it
        // stays one entry.
        if (it->is_symlink()) out[rel] = "<link>";
        else if (it->is_directory()) out[rel] = "<dir>";
        else out[rel] = readFile(it->path());
    }
    return out;
}

struct Params {
    std::map<std::string, std::string> values;
    Params& set(const std::string& key, const std::string& value) {
        values[key] = value;
        return *this;
    }
    std::string xml() const {
        CXMLMessage doc;
        // The map hands over the keys in sorted order, whatever the order of the set calls. With
        // false as the last argument an empty value would leave no element.
        for (const auto& [k, v] : values) doc.SetText(k, v, true);
        return doc.Serialize();
    }
};

class TreeSandbox {
public:
    // `threads` 1: every file is added and extracted on the caller's thread alone.
    explicit TreeSandbox(plat::Clock* clock = nullptr, unsigned threads = 1,
                         std::optional<plat::w32::OsVersionInfo> version = std::nullopt)
        : engine_(EngineOptions{dir.path() / "registry", threads}) {
        TreeOptions options;
        if (clock) options.clock = clock;
        options.reportedVersion = version;
        options.tempFolder = (dir.path() / "tmp").string();
        options.dataFolder = (dir.path() / "data").string();
        fs::create_directories(options.tempFolder);
        context = std::make_unique<TreeContext>(engine_, options);
    }

    fs::path path(const std::string& rel) const { return dir.path() / rel; }
    std::string store(const std::string& name = "store.qrz") const { return path(name).string(); }
    std::string list(const std::string& name = "list.qrx") const { return path(name).string(); }

    Params addParams(const fs::path& source, bool compress, bool append, const std::string& storeName = "store.qrz",
                     const std::string& listName = "list.qrx") const {
        Params p;
        p.set("PackvaultDBFileName", store(storeName))
            .set("PackvaultListFileName", list(listName))
            .set("PackvaultAddSourceFolder", source.string())
            .set("PackvaultCompress", compress ? "Y" : "N")
            .set("PackvaultAppendToAdd", append ? "Y" : "N")
            .set("PackvaultSilentProcess", "Y");
        return p;
    }
    Params extractParams(const fs::path& target, const std::string& root, const std::string& storeName = "store.qrz",
                         const std::string& listName = "list.qrx") const {
        Params p;
        p.set("PackvaultDBFileName", store(storeName))
            .set("PackvaultListFileName", list(listName))
            .set("PackvaultExtractTargetFolder", target.string())
            .set("PackvaultExtractRootFolder", root)
            .set("PackvaultSilentProcess", "Y");
        return p;
    }

    int add(const Params& p, std::string* error = nullptr) {
        char buffer[kErrorXmlCapacity] = {};
        const int r = context->AddTree(p.xml().c_str(), buffer);
        if (error) *error = context->LastError();
        return r;
    }
    int extract(const Params& p) { return context->ExtractTree(p.xml().c_str()); }

    // The order of these members matters: the engine's registry path comes from dir and the
    // context is built on engine_. Destruction runs the other way, so the context ends first and
    // the folder last.
    TestDir dir;
    Engine engine_;
    std::unique_ptr<TreeContext> context;
};

}  // namespace packvault::testing
