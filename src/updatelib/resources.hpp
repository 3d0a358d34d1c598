#pragma once
// The library's resources: files in the framework's resource folder, looked up by a name
// fragment and an extension. Only the file name is matched (never the folder it sits in),
// and of several matches the lowest name wins, so the choice does not depend on the order
// the folder lists them in.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qorupdate {

// The first file (by name) in `folder` whose name contains `fragment` and ends in "." + ext.
std::optional<std::filesystem::path> findResource(const std::filesystem::path& folder, const std::string& fragment,
                                                  const std::string& ext);
// The file's bytes when it holds at most `limit`; nullopt when missing, unreadable or larger.
// Used for resources and for the image itself, whose bytes are checked as read.
std::optional<std::vector<uint8_t>> readResource(const std::filesystem::path& file, size_t limit);
// The bytes of the resource "<name>.<ext>" of the folder (at most `limit`), as readResource.
std::optional<std::vector<uint8_t>> copyResToBuffer(const std::filesystem::path& folder, const std::string& name,
                                                    const std::string& ext, size_t limit);

// The version a firmware file name carries: the leading digits of its second "_" part
// ("N20S01_110420_x.7H1" -> 110420); 0 when there are none.
uint32_t versionFromName(const std::string& fileName);

// NOR resource name by chip 0's size in KB ("N40S01" for 4,096); empty when none exists.
std::string norResourceName(uint32_t kb);

// Packs every SRAM code resource (".N71") of the folder into the one keyed archive "OFC.ofi"
// (a property list: file name -> bytes) and removes the single files once the archive is
// written. A packaging step: run it on a copy of the resources, never on the source tree.
// False (and nothing removed) when there is nothing to pack or the archive cannot be written.
bool firmwareImageFileSeralize(const std::filesystem::path& resources);
// The archive's files by name; nullopt when it cannot be read.
std::optional<std::map<std::string, std::vector<uint8_t>>> readFirmwareImageArchive(const std::filesystem::path& archive);
inline constexpr const char* kFirmwareArchiveName = "OFC.ofi";

}  // namespace qorupdate
