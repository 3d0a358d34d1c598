#pragma once
// UuidCreate + UuidToString: a random (version 4) UUID in the 36-character text form.

#include <string>

namespace plat::w32 {

// Lower-case hexadecimal with hyphens; empty when the system has no randomness to give.
std::string newUuidText();

}  // namespace plat::w32
