#pragma once
// The record shapes that cross the object service, and their conversion from and to the
// core's value types. Every record crosses by value; the receiver owns its copy.
//
//   W (ssutxxx)  remote item: full path, file name, attribute bits, size, created, modified,
//                accessed. Dates are whole seconds since 1970, kNoDate when absent.
//   V (ssy)      volume: path, display name, stored type
//   F (uss)      existing-file entry: file ID, path, destination path
//   E (sxa{sv})  error: domain ("" = no error), code, user info
//
// Decoders never trust the sender: a path or name with NUL is refused, counts are capped.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/Types.h>

#include "model/error_registry.hpp"
#include "model/remote_item.hpp"
#include "platform/core/plist.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem::service {

using WireItem = sdbus::Struct<std::string, std::string, uint32_t, uint64_t, int64_t, int64_t, int64_t>;
using WireVolume = sdbus::Struct<std::string, std::string, uint8_t>;
using WireFileEntry = sdbus::Struct<uint32_t, std::string, std::string>;
using WireDict = std::map<std::string, sdbus::Variant>;
using WireError = sdbus::Struct<std::string, int64_t, WireDict>;

inline constexpr int64_t kNoDate = std::numeric_limits<int64_t>::min();
// The most records one call may carry (the protocol counts files in 16 bits).
inline constexpr size_t kMaxRecords = 1u << 20;
// Nesting of user-info dictionaries and arrays accepted from the bus.
inline constexpr int kMaxNesting = 8;

// ---- W ----
// The attribute word of an item: read-only 0x1, hidden 0x2, system 0x4, folder 0x10,
// link 0x10000. `raw` (the peer's own word, when kept) contributes its other bits.
uint32_t attributeBits(const ZEMRemoteFileWrapper& item, uint32_t raw = 0);
WireItem toWire(const ZEMRemoteFileWrapper& item, uint32_t raw = 0);
std::optional<ZEMRemoteFileWrapper> itemFromWire(const WireItem& wire);
std::vector<WireItem> toWire(const std::vector<ZEMRemoteFileWrapper>& items, const std::vector<uint32_t>& raw = {});
// Items that fail to decode are left out.
std::vector<ZEMRemoteFileWrapper> itemsFromWire(const std::vector<WireItem>& wire);

// ---- V ----
WireVolume toWire(const ZEMVolumeInfo& volume);
ZEMVolumeInfo volumeFromWire(const WireVolume& wire);

// ---- F ----
WireFileEntry toWire(const MultipleFileData& entry);
MultipleFileData fileEntryFromWire(const WireFileEntry& wire);
std::vector<WireFileEntry> toWire(const std::vector<MultipleFileData>& entries);
std::vector<MultipleFileData> fileEntriesFromWire(const std::vector<WireFileEntry>& wire);

// ---- E ----
WireError toWire(const std::optional<FoldedError>& error);
std::optional<FoldedError> errorFromWire(const WireError& wire);
std::vector<WireError> toWire(const std::vector<FoldedError>& errors);
std::vector<FoldedError> errorsFromWire(const std::vector<WireError>& wire);

// ---- a{sv} and property-list values ----
// Strings s, integers x, reals d, booleans b, data ay, dates x (seconds), arrays av,
// dictionaries a{sv}; a list of dictionaries aa{sv}.
sdbus::Variant toVariant(const plat::plist::Value& value);
std::optional<plat::plist::Value> valueFromVariant(const sdbus::Variant& variant, int depth = 0);
WireDict toWire(const plat::plist::Dict& dict);
plat::plist::Dict dictFromWire(const WireDict& wire, int depth = 0);

// ---- nil strings ----
inline std::string nilToEmpty(const std::optional<std::string>& s) { return s.value_or(std::string()); }
inline std::optional<std::string> emptyToNil(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

}  // namespace zem::service
