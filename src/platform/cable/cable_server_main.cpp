// linkdesk-cable: serves one emulated link cable on a Unix socket until SIGINT or SIGTERM.
//
//   linkdesk-cable [--socket PATH] [--vendor ID] [--product ID] [--volume FOLDER]
//                  [--flash nor|nand] [--function-type BYTE]
//                  [--hid-display DISPLAY [--hid-relative] [--hid-no-report-ids]]
//
// With --hid-display the keyboard and mouse reports that reach end 1 are replayed into that X
// display (the far computer's screen). Mouse reports are read with report IDs when the chip
// announces a multimedia keyboard to the sending host, as that host then frames them; the
// emulated chip announces none unless --function-type says so: the chip's function-type byte
// as both hosts read it (bit 0 a multimedia keyboard, whose mouse reports carry report IDs; bits
// 7 and 3 together relative mouse reports). --hid-no-report-ids reads them without IDs
// whatever the chip says.
// Without --socket the socket is "cable.sock" in the user's private runtime folder. The
// path is printed on the first line of standard output once the cable is ready. With
// --volume the folder is offered as the files of the cable's emulated disc; --flash gives
// the chip an update side (a small NOR or NAND flash) for the device update library.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cable/cable_server.hpp"
#include "platform/cable/cable_volume.hpp"
#include "platform/cable/emulated_flash.hpp"
#include "platform/core/program_options.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/cable/x11_hid_injector.hpp"

namespace {

bool parseId(const char* text, uint16_t& out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (!end || *end || v > 0xFFFF) return false;
    out = uint16_t(v);
    return true;
}

constexpr plat::ProgramUsage kUsage{
    "linkdesk-cable",
    "[--socket PATH] [--vendor ID] [--product ID] [--volume FOLDER]\n"
    "                      [--flash nor|nand] [--function-type BYTE]\n"
    "                      [--hid-display DISPLAY [--hid-relative] [--hid-no-report-ids]] [--verbose]",
    "\nServes one emulated link cable on a Unix socket until SIGINT or SIGTERM; the socket's path\n"
    "is printed once the cable is ready (default: cable.sock in the private runtime folder).\n"
    "  --volume FOLDER      the folder offered as the cable's disc\n"
    "  --flash nor|nand     give the chip a flash for the device update library\n"
    "  --function-type BYTE the chip's function-type byte (bit 0: a multimedia keyboard)\n"
    "  --hid-display D      replay the keyboard and mouse reports reaching end 1 into X display D\n"};

int usage(const std::string& problem) { return plat::refuseArguments(kUsage, problem); }

}  // namespace

int main(int argc, char** argv) {
    plat::takeStandardOptions(kUsage, argc, argv);
    plat::cable::CableConfig config;
    std::string path;
    std::string hidDisplay;
    bool hidRelative = false, hidNoReportIds = false;
    std::string volume;
    std::string flash;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--socket") && hasValue) {
            path = argv[++i];
        } else if (!std::strcmp(argv[i], "--vendor") && hasValue) {
            if (!parseId(argv[++i], config.vendorId)) return usage("--vendor takes a number up to 0xFFFF");
        } else if (!std::strcmp(argv[i], "--volume") && hasValue) {
            volume = argv[++i];
        } else if (!std::strcmp(argv[i], "--product") && hasValue) {
            if (!parseId(argv[++i], config.productId)) return usage("--product takes a number up to 0xFFFF");
        } else if (!std::strcmp(argv[i], "--hid-display") && hasValue) {
            hidDisplay = argv[++i];
        } else if (!std::strcmp(argv[i], "--function-type") && hasValue) {
            uint16_t type = 0;
            if (!parseId(argv[++i], type) || type > 0xFF) return usage("--function-type takes a byte");
            for (auto& end : config.ends) end.functionType = uint8_t(type);
        } else if (!std::strcmp(argv[i], "--hid-relative")) {
            hidRelative = true;
        } else if (!std::strcmp(argv[i], "--hid-no-report-ids")) {
            hidNoReportIds = true;
        } else if (!std::strcmp(argv[i], "--flash") && hasValue) {
            flash = argv[++i];
            if (flash != "nor" && flash != "nand") return usage("--flash takes nor or nand");
        } else {
            return usage(std::string("unexpected argument ") + argv[i]);
        }
    }
    if (path.empty()) {
        auto dir = plat::privateTempDir("linkdesk");
        if (!dir) {
            std::fprintf(stderr, "linkdesk-cable: %s\n", dir.error().message.c_str());
            return 1;
        }
        path = (*dir / "cable.sock").string();
    }
    // Block the stop signals before any thread starts, then wait for one of them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto cable = std::make_shared<plat::cable::EmulatedCable>(config);
    if (!hidDisplay.empty()) {
        // The reports replayed at end 1 are those the host on end 0 sends.
        const bool reportIds = !hidNoReportIds && config.ends[0].announcesMultimediaKeyboard();
        const bool relative = hidRelative || (config.ends[0].functionType & 0x88) == 0x88;
        auto injector = plat::cable::X11HidInjector::open({hidDisplay, reportIds, !relative});
        if (!injector) {
            std::fprintf(stderr, "linkdesk-cable: %s\n", injector.error().message.c_str());
            return 1;
        }
        cable->setHidSink(1, std::shared_ptr<plat::cable::HidSink>(std::move(*injector)));
    }
    if (!flash.empty()) {
        using plat::cable::FlashKind;
        cable->attachFlash(std::make_shared<plat::cable::EmulatedFlash>(
            plat::cable::demoFlashConfig(flash == "nor" ? FlashKind::Nor : FlashKind::Nand)));
    }
    plat::cable::CableServer server(cable);
    if (auto r = server.listen(path); !r) {
        std::fprintf(stderr, "linkdesk-cable: %s\n", r.error().message.c_str());
        return 1;
    }
    if (!volume.empty()) {
        if (auto r = plat::cable::publishCableVolume(path, volume); !r) {
            std::fprintf(stderr, "linkdesk-cable: %s\n", r.error().message.c_str());
            server.stop();
            return 1;
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!volume.empty()) plat::cable::withdrawCableVolume(path);
    server.stop();
    cable->setHidSink(1, nullptr);
    return 0;
}
