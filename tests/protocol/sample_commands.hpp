#pragma once
// One filled-in command of every class this side sends or receives, for round trips.

#include <vector>

#include "protocol/command.hpp"

namespace zem::test {

std::vector<CommandPtr> sampleCommands();

}  // namespace zem::test
