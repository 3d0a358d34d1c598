#pragma once
// The second act of the demo: a daemon core on each end of the cable (through the cable
// server's socket), logging in to each other and listing a folder of the other computer.

#include <string>

namespace demo {

// Prints what happens; returns true when both logins and both listings came through.
// `elapsed` gives the seconds since the demo started, for the account.
bool runDaemonCores(const std::string& socket, const std::string& workFolder, double (*elapsed)());

}  // namespace demo
