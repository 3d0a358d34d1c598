// The exported functions: argument checks, then the default engine. Nothing thrown inside
// may cross into the C caller.
#include "archive/engine/exports.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/engine/engine.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/w32/strings.hpp"

namespace packvault {

Engine& defaultEngine() {
    static Engine engine;
    return engine;
}

namespace {

template <class F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return rc::kNoMemory;
    } catch (...) {
        return rc::kBadCommand;
    }
}

int add(const char* archivePath, std::filesystem::path source, const char* entryName, const char* password,
        QorAddResult* result, const char* cancelMarkerPath) {
    AddRequest request;
    request.archive = archivePath;
    request.source = std::move(source);
    request.entryName = entryName;
    request.password = password ? password : "";
    if (cancelMarkerPath) request.cancelMarker = cancelMarkerPath;
    AddResult added;
    int r = defaultEngine().addFile(request, &added);
    if (r == rc::kOk && result) *result = QorAddResult{added.packedSize, added.originalSize, added.modificationTime};
    return r;
}

}  // namespace
}  // namespace packvault

using namespace packvault;

extern "C" int QOR_AddFile(const char* archivePath, const char* sourcePath, const char* entryName,
                           const char* password, QorAddResult* result, const char* cancelMarkerPath) {
    if (!archivePath || !sourcePath || !entryName) return rc::kInvalidParameter;
    return guarded([&] { return add(archivePath, sourcePath, entryName, password, result, cancelMarkerPath); });
}

extern "C" int QOR_AddFileW(const char* archivePath, const char16_t* sourcePath, const char* entryName,
                            const char* password, QorAddResult* result, const char* cancelMarkerPath) {
    if (!archivePath || !sourcePath || !entryName) return rc::kInvalidParameter;
    return guarded([&] {
        auto source = plat::w32::wideToAnsi(std::u16string_view(sourcePath));
        if (!source) return rc::kInvalidParameter;
        return add(archivePath, *source, entryName, password, result, cancelMarkerPath);
    });
}

extern "C" int QOR_CheckArchiveFile(const char* archivePath, int repair, int test, const char* password,
                                    uint32_t counts[7]) {
    if (!archivePath || !counts) return rc::kInvalidParameter;
    return guarded([&] {
        CheckCounts c;
        int r = defaultEngine().checkArchive(archivePath, repair == 1, test == 1, password ? password : "", c);
        if (r == rc::kOk) {
            const uint32_t values[7] = {c.headerCount, c.scanned, c.files, c.folders, c.reserved, c.damaged,
                                        c.testFailures};
            std::memcpy(counts, values, sizeof values);
        }
        return r;
    });
}

extern "C" int QOR_CheckFileExisted(const char* archivePath, const char* entryName, int* exists) {
    if (!archivePath || !entryName || !exists) return rc::kInvalidParameter;
    *exists = 0;
    return guarded([&] {
        bool found = false;
        int r = defaultEngine().checkFileExisted(archivePath, entryName, found);
        *exists = found ? 1 : 0;
        return r;
    });
}

extern "C" int QOR_CompressArchive(const char* archivePath) {
    if (!archivePath) return rc::kInvalidParameter;
    return guarded([&] { return defaultEngine().compact(archivePath); });
}

extern "C" int QOR_DeleteFile(const char* archivePath, const char* entryName) {
    if (!archivePath || !entryName) return rc::kInvalidParameter;
    return guarded([&] { return defaultEngine().deleteFile(archivePath, entryName); });
}

extern "C" int QOR_ExtractFile(const char* archivePath, const char* entryName, const char* targetPath,
                               const char* password) {
    if (!archivePath || !entryName || !targetPath) return rc::kInvalidParameter;
    return guarded(
        [&] { return defaultEngine().extractFile(archivePath, entryName, targetPath, password ? password : ""); });
}

extern "C" int QOR_GetCumulatedDeletedSize(const char* archivePath, uint64_t* deletedBytes) {
    if (!archivePath || !deletedBytes) return rc::kInvalidParameter;
    return guarded([&] { return defaultEngine().deletedSize(archivePath, *deletedBytes); });
}

extern "C" int QOR_ListFile(const char* archivePath, char** listText) {
    if (!archivePath || !listText) return rc::kInvalidParameter;
    *listText = nullptr;
    return guarded([&] {
        std::string list;
        int r = defaultEngine().listFile(archivePath, list);
        if (r != rc::kOk) return r;
        *listText = ::strdup(list.c_str());
        return *listText ? rc::kOk : rc::kNoMemory;
    });
}

extern "C" int QOR_UpdatePassword(const char* archivePath, const char* ptSource, const char* etSource) {
    if (!archivePath) return rc::kInvalidParameter;
    return guarded([&] {
        return defaultEngine().setHeaderTexts(archivePath, ptSource ? ptSource : "", etSource ? etSource : "");
    });
}
