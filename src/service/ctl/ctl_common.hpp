#pragma once
// What every part of linkdesk-ctl shares: how a command fails, the interrupt flag, and how
// paths are shown and cut.

#include <atomic>
#include <string>

namespace linkdesk_ctl {

// A command that failed: the text goes to stderr after the program's name, status 1.
struct Failure {
    std::string text;
};
// Ctrl-C or SIGTERM ended a command: status 130.
struct Interrupted {};

// Set by SIGINT and SIGTERM; a transfer in progress sees it and stops the daemon's copy.
extern std::atomic<bool> interrupted;

// A path in a message: bytes that are not text shown as \xNN.
std::string shown(const std::string& path);

// The folder above a path ("." for a bare name, "/" for an item of the root) and its last name.
std::string parentOf(const std::string& path);
std::string lastOf(const std::string& path);

}  // namespace linkdesk_ctl
