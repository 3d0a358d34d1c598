/*
 * Builds the usage text and answers the options that the suite's programs share. Help and version
 * end the process on the spot, so code after takeStandardOptions runs only when neither was given;
 * refuseArguments just prints and leaves the exit to its caller.
 */
#include "platform/core/program_options.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/log.hpp"
#include "platform/core/version.hpp"

namespace plat {

const char* suiteVersion() { return kSuiteVersion; }

std::string usageText(const ProgramUsage& usage) {
    std::string text = std::string("usage: ") + usage.name + " " + usage.synopsis + "\n";
    if (usage.details && *usage.details) text += usage.details;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

void takeStandardOptions(const ProgramUsage& usage, int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Arguments after "--" are not looked at here, so "prog -- --help" does not print the
        // usage.
        if (!std::strcmp(argv[i], "--")) break;
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usageText(usage).c_str(), stdout);
            std::exit(0);
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("%s %s\n", usage.name, suiteVersion());
            std::exit(0);
        }
    }
    configureLog(usage.name, takeVerboseFlag(argc, argv));
}

int refuseArguments(const ProgramUsage& usage, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%s", usage.name, problem.c_str(), usageText(usage).c_str());
    return kExitUsage;
}

}  // namespace plat
