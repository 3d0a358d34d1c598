#pragma once
// The reader's name for the move-to-front list: one class moves the list in both directions
// (see MoveToFrontList), the reader by take(rank).

#include "archive/compressor/move_to_front.hpp"

namespace packvault::codec {

using MoveToFrontReader = MoveToFrontList;

}  // namespace packvault::codec
