// The exported functions: argument checks, then the default engine. Nothing thrown inside
// may cross into the C caller.
#include "archive/engine/exports.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/engine/do_files.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/w32/strings.hpp"

namespace packvault {

// The engine is built by the first call that needs it and shared by all later ones; C++ makes that
// first construction thread-safe. The exports reach it inside guarded, so a throwing constructor
// becomes a result code, and the next call tries the construction again.
Engine& defaultEngine() {
    static Engine engine;
    return engine;
}

namespace {

// Runs f and turns an escaping exception into a result code. The bad_alloc handler has to stay
// ahead of the catch-all, or running out of memory would be reported as kBadCommand. Since this is
// noexcept, an exception leaving it would end the process.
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

// Shared by both add exports once their source path is in a form that std::filesystem::path
// accepts. The command carries the inputs into DoFiles and brings the figures back in its added
// member.
int add(const char* archivePath, std::filesystem::path source, const char* entryName, const char* password,
        QorAddResult* result, const char* cancelMarkerPath) {
    FileCommand command;
    command.arguments = {archivePath, entryName};
    command.source = std::move(source);
    // A null char pointer must not reach a string assignment, so a null password becomes the empty
    // one.
    command.password = password ? password : "";
    if (cancelMarkerPath) command.cancelMarker = cancelMarkerPath;
    int r = DoFiles(defaultEngine(), kCommandAdd, command);
    const AddResult& added = command.added;
    // The caller's struct is written only on success and keeps its old contents after a failure.
    if (r == rc::kOk && result) *result = QorAddResult{added.packedSize, added.originalSize, added.modificationTime};
    return r;
}

}  // namespace
}  // namespace packvault

using namespace packvault;

extern "C" int QOR_AddFile(const char* archivePath, const char* sourcePath, const char* entryName,
                           const char* password, QorAddResult* result, const char* cancelMarkerPath) {
    if (!archivePath || !sourcePath || !entryName) return rc::kInvalidParameter;
    // The conversion of sourcePath to a path can allocate and throw, so it happens inside the
    // lambda, not before guarded.
    return guarded([&] { return add(archivePath, sourcePath, entryName, password, result, cancelMarkerPath); });
}

// Differs from QOR_AddFile only in converting the UTF-16 source path first; the archive and entry
// names are narrow in both.
extern "C" int QOR_AddFileW(const char* archivePath, const char16_t* sourcePath, const char* entryName,
                            const char* password, QorAddResult* result, const char* cancelMarkerPath) {
    if (!archivePath || !sourcePath || !entryName) return rc::kInvalidParameter;
    return guarded([&] {
        auto source = plat::w32::wideToAnsi(std::u16string_view(sourcePath));
        // A path that cannot be converted counts as a bad argument, and the engine is not called.
        if (!source) return rc::kInvalidParameter;
        return add(archivePath, *source, entryName, password, result, cancelMarkerPath);
    });
}

extern "C" int QOR_CheckArchiveFile(const char* archivePath, int repair, int test, const char* password,
                                    uint32_t counts[7]) {
    if (!archivePath || !counts) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath};
        // Only the value 1 switches repair or test on; 2 or -1 leaves it off.
        command.repair = repair == 1;
        command.test = test == 1;
        command.password = password ? password : "";
        int r = DoFiles(defaultEngine(), kCommandCheck, command);
        const CheckCounts& c = command.counts;
        if (r == rc::kOk) {
            // The order here is what callers index by: counts[0] is the header's count, counts[5]
            // the damaged entries, counts[6] the test failures. Reordering these values changes
            // the meaning of the result without any compile error.
            const uint32_t values[7] = {c.headerCount, c.scanned, c.files, c.folders, c.reserved, c.damaged,
                                        c.testFailures};
            std::memcpy(counts, values, sizeof values);
        }
        return r;
    });
}

// Asks the engine directly instead of going through DoFiles. The output is zeroed before the work
// starts, so an exception still leaves 0 there.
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

// Takes nothing but the archive path; the command's other members keep their defaults.
extern "C" int QOR_CompressArchive(const char* archivePath) {
    if (!archivePath) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath};
        return DoFiles(defaultEngine(), kCommandCompact, command);
    });
}

extern "C" int QOR_DeleteFile(const char* archivePath, const char* entryName) {
    if (!archivePath || !entryName) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        // The archive path comes first and the entry name second, as for add and extract.
        command.arguments = {archivePath, entryName};
        return DoFiles(defaultEngine(), kCommandDelete, command);
    });
}

extern "C" int QOR_ExtractFile(const char* archivePath, const char* entryName, const char* targetPath,
                               const char* password) {
    if (!archivePath || !entryName || !targetPath) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath, entryName};
        command.target = targetPath;
        command.password = password ? password : "";
        return DoFiles(defaultEngine(), kCommandExtract, command);
    });
}

// The output is written whatever DoFiles returns, so callers must look at the result before using
// the number; an exception leaves it untouched.
extern "C" int QOR_GetCumulatedDeletedSize(const char* archivePath, uint64_t* deletedBytes) {
    if (!archivePath || !deletedBytes) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath};
        int r = DoFiles(defaultEngine(), kCommandDeletedSize, command);
        *deletedBytes = command.deletedBytes;
        return r;
    });
}

// The output is null from the start, so each failure path hands back null. The copy is made with
// strdup because the C caller releases it with free, which would not fit memory from new.
extern "C" int QOR_ListFile(const char* archivePath, char** listText) {
    if (!archivePath || !listText) return rc::kInvalidParameter;
    *listText = nullptr;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath};
        int r = DoFiles(defaultEngine(), kCommandList, command);
        if (r != rc::kOk) return r;
        *listText = ::strdup(command.list.c_str());
        return *listText ? rc::kOk : rc::kNoMemory;
    });
}

// Either text may be null and is then passed on as empty. Both parameters have the same type, with
// PT ahead of ET, so swapped arguments would compile.
extern "C" int QOR_UpdatePassword(const char* archivePath, const char* ptSource, const char* etSource) {
    if (!archivePath) return rc::kInvalidParameter;
    return guarded([&] {
        FileCommand command;
        command.arguments = {archivePath};
        command.ptSource = ptSource ? ptSource : "";
        command.etSource = etSource ? etSource : "";
        return DoFiles(defaultEngine(), kCommandSetTexts, command);
    });
}
