/*
 * Gives each engine test a scratch folder with an engine, an archive path and source files inside
 * it. A test usually writes a file with source, passes its path to add and reads the result back
 * with extracted or list. The archive does not exist until an operation creates it, and further
 * archives go through addTo or the store arguments, where an empty path means the default one.
 */
#pragma once
// An engine with its own registry folder and a scratch folder for archives and sources.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "../../platform/test_dir.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/result_codes.hpp"
#include "test_bytes.hpp"

namespace fs = std::filesystem;

class EngineTest : public ::testing::Test {
protected:
    // Must stay the first member: the engine and the archive path are built from it, and members
    // are initialised in the order they are declared.
    TestDir dir;
    packvault::Engine engine{packvault::EngineOptions{dir.path() / "config", 2}};
    fs::path archive = dir.path() / "store.qrz";

    void setCompress(bool on) {
        ASSERT_TRUE(engine.registry().writeText(packvault::kModeKey, packvault::kModeValue, on ? "1" : "0"));
    }

    // A source file with fixed content and modification time.
    fs::path source(const std::string& name, std::span<const uint8_t> bytes, time_t mtime = 1000000000) {
        fs::path path = dir.path() / "src" / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(path.c_str(), times);
        return path;
    }

    int add(const fs::path& src, const std::string& name, const std::string& password = "pw",
            packvault::AddResult* result = nullptr, const fs::path& marker = {}) {
        return addTo(archive, src, name, password, result, marker);
    }

    int addTo(const fs::path& store, const fs::path& src, const std::string& name, const std::string& password = "pw",
              packvault::AddResult* result = nullptr, const fs::path& marker = {}) {
        packvault::AddRequest request{store, src, name, password, marker};
        return engine.addFile(request, result);
    }

    // Extracts and returns the bytes, or the error code as a failure.
    std::vector<uint8_t> extracted(const std::string& name, const std::string& password = "pw",
                                   const fs::path& store = {}) {
        const fs::path target = dir.path() / "out" / name;
        // An old target is removed first, so bytes from an earlier extraction cannot pass for this
        // one's result.
        fs::remove(target);
        int r = engine.extractFile(store.empty() ? archive : store, name, target, password);
        EXPECT_EQ(r, 0) << "extracting " << name;
        return readBytes(target);
    }

    std::string list(const fs::path& store = {}) {
        std::string text;
        EXPECT_EQ(engine.listFile(store.empty() ? archive : store, text), 0);
        return text;
    }
};
