/*
 * Maps a command number to an engine operation and hands back its result code. DoFiles requires an
 * archive path; adds, extracts and deletes then pass through helpers that also require an entry
 * name. Inputs come from the FileCommand, and results such as the list text or counts are written
 * back into it.
 */
#include "archive/engine/do_files.hpp"

#include <system_error>

#include "archive/engine/result_codes.hpp"

namespace packvault {

namespace {

int addFrom(Engine& engine, FileCommand& command) {
    if (command.arguments.size() < 2) return rc::kInvalidParameter;
    // Positional initializers: they must follow AddRequest's field order. The lookahead pointer,
    // last there, stays null.
    AddRequest request{command.arguments[0], command.source, command.arguments[1], command.password,
                       command.cancelMarker};
    return engine.addFile(request, &command.added);
}

// Runs `each` for every name after the archive path; the first failure ends the command.
template <class Each>
int forEachName(const FileCommand& command, Each&& each) {
    if (command.arguments.size() < 2) return rc::kInvalidParameter;
    // Index 0 is the archive path. With names a, b, c and a failure on b, a stays done and c is
    // never tried.
    for (size_t i = 1; i < command.arguments.size(); ++i)
        if (int r = each(command.arguments[i])) return r;
    return rc::kOk;
}

}  // namespace

int DoFiles(Engine& engine, int type, FileCommand& command) {
    if (command.arguments.empty()) return rc::kInvalidParameter;
    const std::filesystem::path archive = command.arguments[0];
    switch (type) {
        case kCommandAdd:
            return addFrom(engine, command);
        case kCommandAddExisting: {
            std::error_code ec;
            // addFile would create a missing archive, so existence is tested first. With `ec`, a
            // failed lookup gives false instead of throwing.
            if (!std::filesystem::is_regular_file(archive, ec)) return rc::kOpenOutput;
            return addFrom(engine, command);
        }
        case kCommandExtract:
            return forEachName(command, [&](const std::string& name) {
                return engine.extractFile(archive, name, command.target, command.password);
            });
        case kCommandList:
            return engine.listFile(archive, command.list);
        case kCommandDelete:
            return forEachName(command, [&](const std::string& name) { return engine.deleteFile(archive, name); });
        case kCommandCompact:
            return engine.compact(archive);
        case kCommandSetTexts:
            return engine.setHeaderTexts(archive, command.ptSource, command.etSource);
        case kCommandDeletedSize:
            return engine.deletedSize(archive, command.deletedBytes);
        case kCommandCheck:
            return engine.checkArchive(archive, command.repair, command.test, command.password, command.counts);
        // Numbers without an enumerator, such as 3 and 7, end here.
        default:
            return rc::kBadCommand;
    }
}

}  // namespace packvault
