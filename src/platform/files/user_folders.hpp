#pragma once
// The user's standard folders (desktop, documents, music, pictures) as the desktop names
// them: the freedesktop user-dirs file, else the usual English names under the home folder.

#include <filesystem>
#include <optional>

namespace plat::files {

enum class UserFolder { Desktop, Documents, Music, Pictures };

// The folder named for `which` in $XDG_CONFIG_HOME/user-dirs.dirs ($HOME/.config when unset),
// "$HOME" expanded; an entry that is not an absolute path is ignored. Without an entry,
// $HOME/Desktop, Documents, Music or Pictures. nullopt when $HOME is unset or empty. The
// folder may not exist.
std::optional<std::filesystem::path> userFolder(UserFolder which);

}  // namespace plat::files
