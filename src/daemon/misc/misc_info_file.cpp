// The misc-info file: writing this computer's, parsing the peer's.

#include <charconv>
#include <cstring>

#include <pugixml.hpp>

#include "daemon/misc/qor_misc_info.hpp"
#include "model/link_string.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"

namespace zem {

namespace {

// The writer and the parser share these element names, and they are what the peer reads and sends.
// Their spelling has to stay exactly as it is, or values would silently go missing on the other
// side.
constexpr const char* kRoot = "QORMSG";
constexpr const char* kOSVersion = "NP_Misc_Remote_ComputerOSVersion";
constexpr const char* kScroll = "NP_Misc_Remote_Scroll_Direction";
constexpr const char* kWallpaper = "NP_Misc_Wallpaper_Path";
constexpr const char* kWallpaperUnicode = "NP_Misc_Wallpaper_Path_Unicode";
constexpr const char* kRed = "NP_Misc_Desktop_Background_Color_Red";
constexpr const char* kBlue = "NP_Misc_Desktop_Background_Color_Blue";
constexpr const char* kGreen = "NP_Misc_Desktop_Background_Color_Green";
constexpr const char* kDrives = "NP_Misc_Drive_ListMRS";
constexpr const char* kLine = "Line";
constexpr const char* kLetter = "NP_Misc_Driver_Letter";
constexpr const char* kTotal = "NP_Misc_Drive_TotalSpace_Number";
constexpr const char* kFree = "NP_Misc_Drive_FreeSpace_Number";
constexpr const char* kDesktopFree = "NP_Misc_Desktop_FreeSpace_Number";
constexpr const char* kDocumentsFree = "NP_Misc_MyDoc_FreeSpace_Number";
constexpr const char* kName = "NP_Misc_Remote_ComputerName";

// The text is stored as it is; pugixml escapes characters such as & and < when the document is
// saved. Empty text still produces the element.
void addText(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// A whole decimal number of the type, nothing else; nullopt otherwise.
template <class T>
std::optional<T> decimal(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, so " 5" and "+5" fail, and so does "-1"
    // for an unsigned type. "12x" stops before the end and is refused by the second test, while a
    // value too large for the type returns an error.
    auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string miscInfoDocument(const QorMiscInfo& info) {
    pugi::xml_document doc;
    // Added by hand because the declaration pugixml writes by default names no encoding.
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child(kRoot);
    addText(root, kOSVersion, std::to_string(info.remoteOSVersion()));
    addText(root, kScroll, info.remoteScrollDirection());
    // The path goes out twice, as plain text and as hexadecimal UTF-16 with the low byte first.
    // When no separate Unicode path is set, the plain one supplies both.
    if (info.wallpaperPath()) {
        addText(root, kWallpaper, *info.wallpaperPath());
        addText(root, kWallpaperUnicode,
                stringToLittleEndianUnicodeHexString(info.wallpaperPathUnicode().value_or(*info.wallpaperPath())));
    }
    if (auto c = info.desktopBackgroundColor()) {
        // Components are fractions scaled by 256 and truncated, and the parser divides by 256
        // again. So 0.5 travels as 128 and comes back exact, while 0.3 becomes 76 and comes back
        // as 0.296875.
        addText(root, kRed, std::to_string(static_cast<int64_t>(c->red * 256)));
        addText(root, kBlue, std::to_string(static_cast<int64_t>(c->blue * 256)));
        addText(root, kGreen, std::to_string(static_cast<int64_t>(c->green * 256)));
    }
    if (!info.drivesInfos().empty()) {
        pugi::xml_node list = root.append_child(kDrives);
        for (const auto& drive : info.drivesInfos()) {
            pugi::xml_node line = list.append_child(kLine);
            // A missing letter is written as empty text and a missing size as 0, so the reader
            // cannot tell an unknown size from a real zero.
            addText(line, kLetter, drive.letter().value_or(""));
            addText(line, kTotal, std::to_string(drive.totalSpace().value_or(0)));
            addText(line, kFree, std::to_string(drive.freeSpace().value_or(0)));
        }
    }
    if (info.desktopFreeSpace()) addText(root, kDesktopFree, std::to_string(*info.desktopFreeSpace()));
    if (info.documentFreeSpace()) addText(root, kDocumentsFree, std::to_string(*info.documentFreeSpace()));
    if (info.remoteComputerName()) addText(root, kName, *info.remoteComputerName());
    // pugixml delivers the output in pieces, so each call appends to the text instead of replacing
    // it.
    struct Sink final : pugi::xml_writer {
        std::string text;
        void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    } sink;
    doc.save(sink, "", pugi::format_raw, pugi::encoding_utf8);
    return sink.text;
}

// Returns false for null information, an empty path or a failed write, and the caller then leaves
// the file's path out of its message. Mode 0600 limits the file to its owner.
bool writeMiscInfo(const QorMiscInfo* info, const std::string& path) {
    if (!info || path.empty()) return false;
    auto written = plat::writeFileAtomic(path, miscInfoDocument(*info), 0600);
    if (!written) plat::logf("writeMiscInfo %s failed: %s", path.c_str(), written.error().message.c_str());
    return written.ok();
}

namespace {
// The number in a value element; text that is none is a validation error, logged.
template <class T>
std::optional<T> number(std::string_view element, const std::string& text) {
    // Returns nullopt for bad text, and the callers treat that differently: the OS version and the
    // colours keep their earlier value, while the space fields are handed the empty result.
    auto n = decimal<T>(text);
    if (!n) plat::logf("[VALIDATION ERROR]: %.*s is not a number: %s", int(element.size()), element.data(), text.c_str());
    return n;
}
}  // namespace

// Fills miscInfo_ and returns only whether the XML was well formed. A bad number or a wrong root
// element is logged but does not make the result false.
bool MiscInfoParser::parse() {
    pugi::xml_document doc;
    // A document that does not parse keeps the part read before the error.
    pugi::xml_parse_result result = doc.load_buffer(data_.data(), data_.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) plat::logf("[PARSE ERROR]: %s at %td", result.description(), result.offset);
    pugi::xml_node root = doc.child(kRoot);
    // Well-formed but not what a misc-info file holds: said, and the value left out.
    if (result && !root) plat::logf("[VALIDATION ERROR]: the document's root element is not %s", kRoot);
    double red = 0, blue = 0, green = 0;
    bool colourGiven = false;
    // A missing root is a null node with no children, so the loop does nothing. When a simple
    // element is repeated the later one wins, and unknown names are ignored.
    for (pugi::xml_node el : root.children()) {
        if (el.type() != pugi::node_element) continue;
        const std::string_view name = el.name();
        const std::string text = el.text().get();
        if (name == kOSVersion) {
            if (auto os = number<int32_t>(name, text)) miscInfo_.setRemoteOSVersion(*os);
        } else if (name == kScroll) {
            miscInfo_.setRemoteScrollDirection(text);
        } else if (name == kWallpaper) {
            miscInfo_.setWallpaperPath(text);
        } else if (name == kWallpaperUnicode) {
            // Text that does not decode leaves the Unicode path unset, so users of the information
            // fall back on the plain path.
            if (auto s = stringWithLittleEndianUnicodeHexString(text)) {
                std::string path = *s;
                // Everything from the first NUL onward is dropped: "a.jpg" followed by a NUL
                // becomes five characters.
                if (auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);  // the terminator
                miscInfo_.setWallpaperPathUnicode(path);
            }
        } else if (name == kRed || name == kBlue || name == kGreen) {
            // Set before the number is checked, so a malformed component still counts as given and
            // stays 0. Red 128 on its own yields (0.5, 0, 0). After a parse error no colour is set
            // at all.
            colourGiven = true;
            if (auto v = number<int64_t>(name, text))
                (name == kRed ? red : name == kBlue ? blue : green) = double(*v) / 256.0;
        } else if (name == kDrives) {
            for (pugi::xml_node line : el.children(kLine)) {
                // The count comes from miscInfo_, so the limit holds across several drive lists
                // together. It bounds what a peer can make this side store.
                if (miscInfo_.drivesInfos().size() >= kMaxMiscInfoDrives) break;
                WinDriveInfo drive;
                for (pugi::xml_node v : line.children()) {
                    const std::string_view n = v.name();
                    const std::string t = v.text().get();
                    // The children may come in any order, and those absent leave their field
                    // unset. A line with no known child still adds a drive.
                    if (n == kLetter) drive.setLetter(t);
                    if (n == kTotal) drive.setTotalSpace(number<uint64_t>(n, t));
                    if (n == kFree) drive.setFreeSpace(number<uint64_t>(n, t));
                }
                miscInfo_.addDriveInfo(std::move(drive));
            }
        } else if (name == kDesktopFree) {
            miscInfo_.setDesktopFreeSpace(number<uint64_t>(name, text));
        } else if (name == kDocumentsFree) {
            miscInfo_.setDocumentFreeSpace(number<uint64_t>(name, text));
        } else if (name == kName) {
            miscInfo_.setRemoteComputerName(text);
        }
    }
    // The end of the root sets the colour (black for components that were not there). A peer
    // that names no colour at all has none: the browser then shows its default desktop
    // picture rather than a black swatch.
    if (result && root && colourGiven) miscInfo_.setDesktopBackgroundColor(DesktopColor{red, green, blue});
    return bool(result);
}

}  // namespace zem
