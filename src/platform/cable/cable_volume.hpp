#pragma once
// The emulated cable's volume: the folder a cable server offers as the files of the chip's
// emulated disc (an autorun.inf and the installer's files). The server records the folder
// beside its socket; the application's cable detection on the emulated cable reads it back
// as the mounted volume of the cable's authoring device.

#include <filesystem>
#include <optional>

#include "platform/core/result.hpp"

namespace plat::cable {

// "<socket>.volume"
std::filesystem::path cableVolumeRecord(const std::filesystem::path& socketPath);

// Records `folder` (made absolute and canonical) for the cable at `socketPath`.
Result<void> publishCableVolume(const std::filesystem::path& socketPath, const std::filesystem::path& folder);
void withdrawCableVolume(const std::filesystem::path& socketPath);

// The folder offered by the cable at `socketPath`: only while the socket is there and owned
// by this user, and only an absolute path to an existing folder (the record is bounded).
std::optional<std::filesystem::path> findCableVolume(const std::filesystem::path& socketPath);

}  // namespace plat::cable
