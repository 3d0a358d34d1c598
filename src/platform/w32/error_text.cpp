/*
 * Gives the fixed English text for a Windows error number through a plain switch, so the result
 * depends neither on the host system nor on its language.
 */
#include "platform/w32/error_text.hpp"

namespace plat::w32 {

// The texts end at the full stop, without the line break that FormatMessage puts after system
// messages, so a caller can append to them directly.
std::string errorText(int code) {
    switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 7: return "The storage control blocks were destroyed.";
    case 8: return "Not enough storage is available to process this command.";
    case 15: return "The system cannot find the drive specified.";
    case 16: return "The directory cannot be removed.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 183: return "Cannot create a file when that file already exists.";
    case 206: return "The filename or extension is too long.";
    case 223: return "The file size exceeds the limit allowed and cannot be saved.";
    // The number declared as kWaitTimeout in the header.
    case 258: return "The wait operation timed out.";
    case 267: return "The directory name is invalid.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1920: return "The file cannot be accessed by the system.";
    // An empty string, so a caller can tell an unknown code by testing for emptiness.
    default: return {};
    }
}

}  // namespace plat::w32
