#pragma once
// The dispatcher the flat exports go through (all but QOR_CheckFileExisted): an export fills
// in a command, names its type and hands both to DoFiles, which runs the engine operation of
// that type. A type it does not handle gives -4.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/engine/engine.hpp"

namespace packvault {

enum FileCommandType : int {
    kCommandAdd = 1,          // add; creates the archive when no file is at its path
    kCommandExtract = 2,      // extract the named entries
    kCommandList = 4,         // the list text
    kCommandAddExisting = 5,  // add to an archive that must exist
    kCommandDelete = 6,       // delete the named entries
    kCommandCompact = 8,
    kCommandSetTexts = 9,     // set the header's PT and ET texts
    kCommandDeletedSize = 10,
    kCommandCheck = 11,       // check, test and repair
};

struct FileCommand {
    // The archive path first, then the entry names (extract, delete, and the one entry name
    // of an add).
    std::vector<std::string> arguments;
    std::filesystem::path source;        // add: the file or folder added
    std::filesystem::path cancelMarker;  // add: may be empty
    std::filesystem::path target;        // extract: the file or folder to create
    std::string password;                // add, extract, check
    std::string ptSource, etSource;      // set texts
    bool repair = false, test = false;   // check

    // What the command gives back.
    AddResult added;
    std::string list;
    uint64_t deletedBytes = 0;
    CheckCounts counts;
};

// Runs the command of `type` on `engine`. Extract and delete go through the names in
// order and stop at the first failure.
int DoFiles(Engine& engine, int type, FileCommand& command);

}  // namespace packvault
