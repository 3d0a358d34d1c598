#pragma once
// Names on this computer as the peer addresses them. Names travel composed (NFC), but a file
// may be stored under its decomposed name (copied from another system, or made by a program
// that decomposes): such a file is listed under the composed name and must be found by it.

#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace zem {

// `path` (absolute, already through the peer-path gate) with each existing component as it
// is stored: the exact name when there is one, else the single entry of its folder whose
// composed form is the component's. Components that match nothing (or more than one entry)
// and everything after them stay as given.
std::string findStoredPath(const std::string& path);

// The peer-path gate, then findStoredPath.
plat::Result<std::string> gateAndFindPeerPath(const std::string& rawPath);

// A stored name or path as a person can read it: bytes that are not UTF-8 shown as \\xNN,
// so a name no link string can carry can still be told apart in a message.
std::string readableName(std::string_view path);

}  // namespace zem
