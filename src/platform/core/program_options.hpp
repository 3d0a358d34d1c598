#pragma once
// What every program of the suite answers the same way on its command line:
//   --help (or -h)  the usage on stdout, status 0
//   --version       "<program> <version>" on stdout, status 0
//   --verbose       every log line on stderr as well (see log.hpp)
// and a wrong argument: the problem and the usage on stderr, status 2.

#include <string>

namespace plat {

inline constexpr int kExitUsage = 2;

struct ProgramUsage {
    const char* name;      // the program's name, also its log identifier
    const char* synopsis;  // what follows "usage: <name> "
    const char* details;   // further lines of the help (may be empty)
};

// The suite's version.
const char* suiteVersion();

// Answers --help and --version (and exits), takes --verbose out of argv and sends the log
// where the program's lines belong. Call first thing in main.
void takeStandardOptions(const ProgramUsage& usage, int& argc, char** argv);

// The usage text ("usage: <name> <synopsis>" and the details).
std::string usageText(const ProgramUsage& usage);

// Prints "<name>: <problem>" and the usage on stderr; returns kExitUsage for main to return.
int refuseArguments(const ProgramUsage& usage, const std::string& problem);

}  // namespace plat
