#pragma once
// The attributes command (ChangeFileAttribute, 0x37) that follows every item this side sends
// to the peer. The peer's own 0x37 is applied by ZEMFileManager::applyFileAttributes.

#include <memory>
#include <string>

#include "platform/core/clock.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

// The attributes and times of the local item at `path`: read-only (the owner may not write),
// hidden (leading "."), system (owner id below 501) and directory, each of the item followed
// to its target; symbolic link when the item itself is one. Creation from the item's birth
// time (else its modification time), access and write from its modification time, as
// FILETIMEs in the local zone by `clock`. A path that does not exist gives a command with no
// path and attribute 0.
std::unique_ptr<ChangeFileAttribute> changeFileAttributeForItem(const std::string& path, const plat::Clock& clock);

}  // namespace zem
