/*
 * Turns the session's commands into payload bytes and back: login and logout, paths, file
 * attributes, replies, directory listings, volumes and known folders. Each encodePayload writes
 * its fields in the order in which the matching decodePayload reads them, so the two must be
 * changed together. Encoders report a value that does not fit its field through the writer's
 * fail(). Several decoders return true whatever happened and leave a short read to show in the
 * reader's ok(). Replies are special in that they can also teach the reader the peer's OS, and
 * with it the byte order.
 */
#include "protocol/session_commands.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "model/file_time.hpp"
#include "model/link_string.hpp"
#include "platform/core/log.hpp"
#include "protocol/command_handler.hpp"

namespace zem {

namespace {

constexpr size_t kMaxShortName = 255;  // 8-bit length field
constexpr char kOSVersionMarker[] = "OSVERSION";
// Nine marker characters and one OS byte.
constexpr size_t kOSVersionExtraLength = 10;

// A name for an 8-bit length field: at most 255 bytes, cut before a character, never inside.
std::string fitShortName(std::string name, const char* what) {
    if (name.size() <= kMaxShortName) return name;
    // name[n] is the first byte to be dropped. While it is a continuation byte, the cut would fall
    // inside a character, so it moves back. With a two-byte character at 254 and 255, name[255] is
    // a continuation byte, n becomes 254 and the whole character goes.
    size_t n = kMaxShortName;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
    plat::logf("%s name cut to %zu bytes", what, n);
    return name;
}

// Relies on the name having been cut by fitShortName; a longer one would wrap in the length byte
// while all its bytes were still written.
void writeShortName(ByteWriter& w, const std::string& name) {
    w.u8(static_cast<uint8_t>(name.size()));
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::string readShortName(ByteReader& r) {
    const uint8_t n = r.u8();
    return n > 0 ? r.utf8(n) : std::string{};
}

// Doubled backslashes made single, from character `from` on (one pass).
std::string undoubleBackslashes(const std::string& path, size_t from) {
    // The first `from` characters are copied untouched. With `from` 2, \\srv\\share becomes
    // \\srv\share; with 0 the leading pair would shrink too.
    std::string out = path.substr(0, std::min(from, path.size()));
    for (size_t i = out.size(); i < path.size(); ++i) {
        out.push_back(path[i]);
        // Skips the second of a pair, so four backslashes become two, not one.
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
    }
    return out;
}

}  // namespace

// ---- 0x01, 0x02

std::string LoginCommand::description() const {
    return formatText("[Login Command] Os Type:%x ,name: %s}", osVersion_, name_.c_str());
}

void LoginCommand::setLoginName(std::string name) { name_ = fitShortName(std::move(name), "Login"); }

void LoginCommand::encodePayload(ByteWriter& w) const {
    w.u8(osVersion_);
    w.u16(codePage_);
    writeShortName(w, name_);
}

bool LoginCommand::decodePayload(ByteReader& r) {
    osVersion_ = r.u8();
    codePage_ = r.u16();
    name_ = readShortName(r);
    return true;
}

void LogoutCommand::setLogoutName(std::string name) { name_ = fitShortName(std::move(name), "Logout"); }

void LogoutCommand::encodePayload(ByteWriter& w) const { writeShortName(w, name_); }

bool LogoutCommand::decodePayload(ByteReader& r) {
    name_ = readShortName(r);
    return true;
}

// ---- 0x04, 0x06-0x09

void GetDirectoryInfo::encodePayload(ByteWriter& w) const { w.linkString16(path_, "directory path"); }

bool GetDirectoryInfo::decodePayload(ByteReader& r) {
    path_ = r.linkString16();
    return true;
}

void FilePathCommand::encodePayload(ByteWriter& w) const {
    w.u32(fileID_);
    w.linkString16(path_, "file path");
}

bool FilePathCommand::decodePayload(ByteReader& r) {
    fileID_ = r.u32();
    path_ = r.linkString16();
    return true;
}

void RenameFile::encodePayload(ByteWriter& w) const {
    // Both paths are converted up front because both lengths precede the first string, and the
    // lengths count converted bytes, not those of the stored text. The size check also comes
    // before any write.
    const auto oldBytes = stringToQorUnicodeData(original_);
    const auto newBytes = stringToQorUnicodeData(new_);
    if (oldBytes.size() > std::numeric_limits<uint16_t>::max() || newBytes.size() > std::numeric_limits<uint16_t>::max()) {
        w.fail("rename path is too long for its length field");
        return;
    }
    w.u32(fileID_);
    w.u16(static_cast<uint16_t>(oldBytes.size()));
    w.u16(static_cast<uint16_t>(newBytes.size()));
    w.bytes(oldBytes);
    w.bytes(newBytes);
}

bool RenameFile::decodePayload(ByteReader& r) {
    fileID_ = r.u32();
    const uint16_t a = r.u16();
    const uint16_t b = r.u16();
    original_ = a > 0 ? r.linkString(a) : std::string{};
    new_ = b > 0 ? r.linkString(b) : std::string{};
    return true;
}

// ---- 0x37

std::string ChangeFileAttribute::description() const {
    // The times as dates, in the zone they are counted in now (a log line has no clock of
    // its own to ask).
    const int64_t offset = localUtcOffsetSeconds(std::chrono::system_clock::now());
    return description(offset);
}

std::string ChangeFileAttribute::description(int64_t utcOffsetSeconds) const {
    // A date set on this side is shown as it was given; otherwise the wire time is converted back
    // with the same offset that is used to print it.
    auto date = [&](const std::optional<UnixSeconds>& kept, uint64_t fileTime) {
        return dateText(kept ? *kept : dateWithFILETIME(fileTime, utcOffsetSeconds), utcOffsetSeconds);
    };
    return formatText(
        "[%s]file path: %s, path length: %zu, create time:%s, access time: %s, modification time:%s, "
        "attributes: 0x%08x",
        className(), path_.c_str(), stringToQorUnicodeData(path_).size(), date(creationDate_, createTime_).c_str(),
        date(accessDate_, accessTime_).c_str(), date(writeDate_, writeTime_).c_str(), attribute_);
}

void ChangeFileAttribute::setAttribute(uint32_t a) {
    plat::logf("setAttribute: %d", static_cast<int>(a));
    attribute_ = a;
}

// Keeps the date as given and also the wire time derived from it. The offset is the one in force
// now, not the one that applied on `date`. creationDate() prefers the kept date, which spares it
// the conversion back. The access and write setters work the same way.
void ChangeFileAttribute::setCreationDate(UnixSeconds date, const plat::Clock& clock) {
    creationDate_ = date;
    createTime_ = FILETIMEsince1601(date, localUtcOffsetSeconds(clock.wallNow()));
}

void ChangeFileAttribute::setLastAccessDate(UnixSeconds date, const plat::Clock& clock) {
    accessDate_ = date;
    accessTime_ = FILETIMEsince1601(date, localUtcOffsetSeconds(clock.wallNow()));
}

void ChangeFileAttribute::setLastWriteDate(UnixSeconds date, const plat::Clock& clock) {
    writeDate_ = date;
    writeTime_ = FILETIMEsince1601(date, localUtcOffsetSeconds(clock.wallNow()));
}

// A freshly decoded command has only the wire time, so the date is computed from it with the
// offset that `clock` yields.
UnixSeconds ChangeFileAttribute::creationDate(const plat::Clock& clock) const {
    return creationDate_ ? *creationDate_ : dateWithFILETIME(createTime_, clock);
}

UnixSeconds ChangeFileAttribute::lastAccessDate(const plat::Clock& clock) const {
    return accessDate_ ? *accessDate_ : dateWithFILETIME(accessTime_, clock);
}

UnixSeconds ChangeFileAttribute::lastWriteDate(const plat::Clock& clock) const {
    return writeDate_ ? *writeDate_ : dateWithFILETIME(writeTime_, clock);
}

// For a Linux peer nothing is sent and the call still reports success, so a caller cannot tell
// from the result that the attributes were left out.
plat::Result<void> ChangeFileAttribute::doCommand(CommandSender& sender, uint8_t peerOS) const {
    if (osIsLinux(peerOS)) return {};
    return QorCommand::doCommand(sender, peerOS);
}

plat::Result<int> ChangeFileAttribute::handleCommand(CommandHandler& handler) {
    auto applied = handler.applyFileAttributes(*this);
    if (!applied) return applied.error();
    return 0;
}

void ChangeFileAttribute::encodePayload(ByteWriter& w) const {
    // The attributes go through the host-order call while the times do not; decodePayload makes
    // the same distinction.
    w.hostU32(attribute_);
    w.u64(createTime_);
    w.u64(accessTime_);
    w.u64(writeTime_);
    // An empty path still needs its four length bytes, since the decoder reads them in every case.
    if (path_.empty()) {
        w.u32(0);
        return;
    }
    w.linkString32(path_, "file path");
}

bool ChangeFileAttribute::decodePayload(ByteReader& r) {
    attribute_ = r.hostU32();
    createTime_ = r.u64();
    accessTime_ = r.u64();
    writeTime_ = r.u64();
    const uint32_t n = r.u32();
    plat::logf("file path length should be : %u", n);
    plat::logf("index should be %d", 32);
    path_ = n > 0 ? r.linkString(n) : std::string{};
    return true;
}

// ---- 0xA1

ResponseResult::ResponseResult(const Command& request) : QorCommand(cmd::kResponseResult) {
    request_ = request.commandID();
    result_ = 1;
}

std::string ResponseResult::description() const {
    return formatText("%s {_RequestCommand:%d, _RequestResult:%d, _ErrorCode:0x%x}", Command::description().c_str(),
                      request_, result_, error_);
}

// Splits the size for two 32-bit fields: 5 GiB is 0x140000000, giving low 0x40000000 and high 1.
void ResponseResult::setFileSize(uint64_t size) {
    lowSize_ = static_cast<uint32_t>(size);
    highSize_ = static_cast<uint32_t>(size >> 32);
}

void ResponseResult::setExtraInfo(uint8_t flag, std::vector<uint8_t> data) {
    flag_ = flag;
    extra_ = std::move(data);
}

void ResponseResult::setExtraInfoWithOSVersion(uint8_t os) {
    // Copies nine characters and leaves out the array's closing zero, so that the OS byte lands at
    // index 9, where extraInfoOsVersion() looks for it.
    std::vector<uint8_t> data(kOSVersionMarker, kOSVersionMarker + 9);
    data.push_back(os);
    setExtraInfo(kExtraInfoOSVersion, std::move(data));
}

// Returns 0, which decodePayload treats as an unknown OS, unless flag, size and marker all agree.
uint8_t ResponseResult::extraInfoOsVersion() const {
    if (flag_ != kExtraInfoOSVersion || extra_.size() != kOSVersionExtraLength) return 0;
    if (std::memcmp(extra_.data(), kOSVersionMarker, 9) != 0) return 0;
    return extra_[9];
}

void ResponseResult::encodePayload(ByteWriter& w) const {
    w.u8(request_);
    w.u8(result_);
    w.u32(session_);
    w.u32(error_);
    w.u32(lowSize_);
    w.u32(highSize_);
    // Receivers skip extra info under flag 0 and read exactly 10 bytes under the OS-version
    // flag: anything else would be bytes nobody reads.
    if ((flag_ == 0 && !extra_.empty()) || (flag_ == kExtraInfoOSVersion && extra_.size() != kOSVersionExtraLength)) {
        w.fail("extra info does not fit its flag");
        return;
    }
    w.u8(flag_);
    if (flag_ == kExtraInfoOSVersion) {
        // The length field stays 0 for the OS version: receivers know its 10 bytes.
        w.u32(0);
    } else if (extra_.size() > std::numeric_limits<uint32_t>::max()) {
        w.fail("extra info is too long");
        return;
    } else {
        w.u32(static_cast<uint32_t>(extra_.size()));
    }
    w.bytes(extra_);
    // The tag and error text are written for every peer, although decodePayload reads them only
    // when the sender is a Mac.
    w.tag(tag_);
    w.optionalLinkString32(errorString_, "error text");
}

bool ResponseResult::decodePayload(ByteReader& r) {
    // The flag decides the layout and, while the peer's OS byte is still unknown, a flag-3
    // answer tells the byte order of the numbers around it.
    constexpr size_t kFlagAt = 18;       // offset 19 of the command
    // Request and result take 2 bytes and four 32-bit numbers 16, which puts the flag at 18; the
    // flag and its 4-byte length field bring the total to 23.
    constexpr size_t kFixedPart = 23;    // offsets 1..23, up to the extra-info length field
    if (!r.has(kFixedPart)) return false;
    // Looks ahead without consuming anything; the reads below start again from the first byte.
    flag_ = r.rest()[kFlagAt];
    if (flag_ == kExtraInfoOSVersion) {
        if (!r.has(kFixedPart + kOSVersionExtraLength)) return false;
        const auto extra = r.rest().subspan(kFixedPart, kOSVersionExtraLength);
        // Must happen before the first u32 below, or those numbers would be read without knowing
        // the peer's order. An OS that is already known is not overwritten, and the marker has to
        // match before its last byte is believed.
        if (r.peerOS() == 0 && std::memcmp(extra.data(), kOSVersionMarker, 9) == 0) r.setPeerOS(extra[9]);
    }
    request_ = r.u8();
    result_ = r.u8();
    session_ = r.u32();
    error_ = r.u32();
    lowSize_ = r.u32();
    highSize_ = r.u32();
    r.skip(1);  // the flag, read above
    if (flag_ == kExtraInfoOSVersion) {
        // The length field is passed over, not used: it holds 0 for this flag although 10 bytes
        // follow.
        r.skip(4);
        const auto extra = r.bytes(kOSVersionExtraLength);
        extra_.assign(extra.begin(), extra.end());
    } else if (flag_ != 0) {
        const uint32_t x = r.u32();
        const auto extra = r.bytes(x);
        extra_.assign(extra.begin(), extra.end());
    } else {
        r.skip(4);
        extra_.clear();
    }
    // Ending here counts as success. tag_ and errorString_ then keep the values they had.
    if (!r.ok() || !r.peerIsMac() || r.remaining() == 0) return true;
    // From a Mac the tag and the error text follow.
    tag_ = r.tag();
    errorString_ = r.linkString32();
    return true;
}

// ---- 0xA2

std::span<const uint8_t> DirectoryInfo::directoryItems() const {
    // The records are in one of two places: `received_` after decoding, `building_` when assembled
    // here. The received ones win if present, so whoever fills `building_` must empty `received_`.
    return received_.empty() ? std::span<const uint8_t>(building_) : received_.span();
}

// A size that is not a whole number of records is refused and the present listing stays as it was.
bool DirectoryInfo::setDirectoryItems(std::vector<uint8_t> records) {
    if (records.size() % kRemoteRecordSize != 0) return false;
    received_ = {};
    building_ = std::move(records);
    wrappers_.reset();
    return true;
}

bool DirectoryInfo::addDirectoryItem(const DirectoryRecordFields& fields) {
    // The count travels in 16 bits, so 65,535 records is the limit; the check precedes the
    // encoding.
    if (directoryItemCount() >= std::numeric_limits<uint16_t>::max()) {
        plat::logf("Listing full, %s left out", fields.name.c_str());
        return false;
    }
    auto record = encodeDirectoryRecord(fields);
    if (!record) {
        plat::logf("Name too long for the listing, %s left out", fields.name.c_str());
        return false;
    }
    // Adding to a decoded listing first copies its bytes to `building_`. `received_` is released
    // after the copy because `old` is a view into it.
    if (!received_.empty()) {
        const auto old = received_.span();
        building_.assign(old.begin(), old.end());
        received_ = {};
    }
    building_.insert(building_.end(), record->begin(), record->end());
    // The cached wrappers describe the list without the new record and have to be rebuilt on the
    // next request.
    wrappers_.reset();
    return true;
}

const std::vector<ZEMRemoteFileWrapper>& DirectoryInfo::directoryItemWrappers() {
    // Built on first use and kept. The returned reference is good until the records are next set,
    // added to or decoded, since each of these drops the cache.
    if (!wrappers_) wrappers_ = wrappersFromDirectoryRecords(directoryItems(), decodedPeerOS_);
    return *wrappers_;
}

// Reads the same bytes as promised-file records, for an OS the caller names; the result is built
// anew on each call and not cached.
std::vector<ZEMRemoteFileWrapper> DirectoryInfo::directoryItemSRVWrappers(uint8_t peerOS) const {
    return wrappersFromPromisedFileRecords(directoryItems(), peerOS);
}

void DirectoryInfo::encodePayload(ByteWriter& w) const {
    w.count16(directoryItemCount(), "directory records");
    w.bytes(directoryItems());
    w.u64(freeSpace_);
}

bool DirectoryInfo::decodePayload(ByteReader& r) {
    // The records are parsed later, when the reader is no longer at hand, so the OS needed to
    // interpret them is remembered.
    decodedPeerOS_ = r.peerOS();
    const uint16_t c = r.u16();
    received_ = r.slice(size_t{c} * kRemoteRecordSize);
    building_.clear();
    wrappers_.reset();
    // The free space may be missing at the end of the data; it then counts as 0 and does not fail
    // the decoding.
    freeSpace_ = r.has(8) ? r.u64() : 0;
    return true;
}

// ---- 0xA4

void DriveInfo::addVolume(std::string path, std::string displayName, uint8_t type) {
    // Letter 0 marks a volume identified by name and path; encodePayload writes those strings just
    // for such entries.
    drives_.push_back(DriveEntry{0, type, std::move(displayName), std::move(path)});
}

std::vector<ZEMVolumeInfo> DriveInfo::volumesInfo() const {
    std::vector<ZEMVolumeInfo> volumes;
    volumes.reserve(drives_.size());
    for (const DriveEntry& d : drives_) {
        // A lettered drive has no strings of its own: 'C' gives "C:" as both path and name.
        // Otherwise an empty display name is passed on as no name.
        if (d.letter != 0) {
            const std::string root = formatText("%c:", d.letter);
            volumes.emplace_back(root, root, d.type, false);
        } else {
            std::optional<std::string> name;
            if (!d.displayName.empty()) name = d.displayName;
            volumes.emplace_back(d.path, name, d.type, false);
        }
    }
    return volumes;
}

std::vector<std::string> DriveInfo::volumeNames() const {
    std::vector<std::string> names;
    for (const ZEMVolumeInfo& v : volumesInfo()) names.push_back(v.volumePath());
    return names;
}

void DriveInfo::encodePayload(ByteWriter& w) const {
    if (drives_.size() > std::numeric_limits<uint16_t>::max()) {
        w.fail("too many volumes for a 16-bit count");
        return;
    }
    w.hostU16(static_cast<uint16_t>(drives_.size()));
    // All letter and type pairs come first, then the strings of the letterless entries in the same
    // order. Drive C and a volume at /mnt/usb give four table bytes followed by one name and one
    // path.
    for (const DriveEntry& d : drives_) {
        w.u8(d.letter);
        w.u8(d.type);
    }
    for (const DriveEntry& d : drives_) {
        if (d.letter != 0) continue;
        w.linkString16(d.displayName, "volume name");
        w.linkString16(d.path, "volume path");
    }
}

bool DriveInfo::decodePayload(ByteReader& r) {
    const uint16_t c = r.hostU16();
    // Checked before the list is sized, so a count the data cannot back allocates nothing: 65,535
    // drives would need 131,070 bytes.
    if (!r.has(size_t{c} * 2)) return false;
    drives_.assign(c, DriveEntry{});
    for (DriveEntry& d : drives_) {
        d.letter = r.u8();
        d.type = r.u8();
    }
    for (DriveEntry& d : drives_) {
        if (d.letter != 0) continue;
        d.displayName = r.linkString16();
        d.path = r.linkString16();
        // Gives up at the first short string and does not run through the remaining entries.
        if (!r.ok()) return false;
    }
    return true;
}

// ---- 0xAD

void DomainFolders::encodePayload(ByteWriter& w) const {
    // The total is known only at the end, so its place is remembered and a zero holds it. One
    // entry with a 10-byte path takes 4 + 4 + 10 = 18 bytes; the writer has then grown by 23, and
    // taking off the 4-byte total and the count byte leaves 18.
    const size_t totalAt = w.size();
    w.hostU32(0);
    const std::pair<uint32_t, const std::optional<std::string>*> entries[] = {
        {domaintag::kDesktop, &desktop_}, {domaintag::kDocuments, &documents_}, {domaintag::kMusic, &music_},
        {domaintag::kPictures, &pictures_}, {domaintag::kMiscInfo, &miscInfo_}};
    uint8_t count = 0;
    // This test must match the one in the loop below, or the count would disagree with the entries
    // written.
    for (const auto& [tag, path] : entries) count += (*path && !(*path)->empty()) ? 1 : 0;
    w.u8(count);
    for (const auto& [tag, path] : entries) {
        if (!*path || (*path)->empty()) continue;
        w.u32(tag);
        w.linkString32(**path, "folder path");
    }
    // The total counts the entries, which start one byte after it.
    w.patchHostU32(totalAt, static_cast<uint32_t>(w.size() - totalAt - 5));
}

bool DomainFolders::decodePayload(ByteReader& r) {
    r.skip(4);  // total length, not needed to walk the entries
    const uint8_t e = r.u8();
    for (uint8_t i = 0; i < e && r.ok(); ++i) {
        const uint32_t tag = r.u32();
        const uint32_t n = r.u32();
        // An entry of length 0 has no string to read and leaves its folder unset.
        if (n == 0) continue;
        const std::string path = r.linkString(n);
        if (!r.ok()) break;
        std::optional<std::string>* folder = nullptr;
        switch (tag) {
            case domaintag::kDesktop: folder = &desktop_; break;
            case domaintag::kDocuments: folder = &documents_; break;
            case domaintag::kMusic: folder = &music_; break;
            case domaintag::kPictures: folder = &pictures_; break;
            default: break;
        }
        // The first path for a folder stays. A repeat of it, and an entry whose tag is not in the
        // switch, goes to miscInfo_, where the latest one replaces the one before.
        if (folder && !*folder) {
            // A network path's leading double backslash is meant; later ones are escapes.
            *folder = undoubleBackslashes(path, 2);
        } else {
            miscInfo_ = undoubleBackslashes(path, 0);
        }
    }
    // False when the data ran short; folders read up to then remain set.
    return r.ok();
}

}  // namespace zem
