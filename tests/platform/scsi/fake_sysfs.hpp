/*
 * Builds a small directory tree of text files and symlinks so that code reading sysfs can run
 * without hardware. The constructor plants the root hub and an empty class folder, add() grows one
 * USB branch per FakeSgDevice, and remove() cuts that branch off again. The path helpers derive
 * everything from the device's numbers, so a struct with the same numbers finds what add()
 * planted. The destructor deletes nothing, so the caller owns the root and its cleanup.
 */
#pragma once
// A planted sysfs tree shaped like the kernel's for a USB optical-style device:
//   devices/pci0000:00/0000:00:14.0/usb1                      (root hub: idVendor 1d6b)
//     1-<port>/                                               (the USB device: idVendor, idProduct)
//       1-<port>:1.0/host<h>/target<h>:0:0/<h>:0:0:0/         (SCSI device: type, model)
//         scsi_generic/sg<n>/device -> ../../../<h>:0:0:0
//         block/sr<k>/dev
//   class/scsi_generic/sg<n> -> ../../devices/…/scsi_generic/sg<n>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// An empty optional leaves that file or folder out, and text is written exactly as given. Devices
// present together need different sg and port values: a repeated sg makes the class link creation
// throw, and a repeated port shares one USB folder.
struct FakeSgDevice {
    int sg = 0;
    int host = 6;
    int port = 1;
    std::optional<std::string> idVendor = "0abc\n";
    std::optional<std::string> idProduct = "7351\n";
    std::optional<std::string> type = "5\n";
    std::optional<std::string> model = "Link Cable      \n";
    std::optional<int> sr = 0;
};

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(hub());
        write(hub() / "idVendor", "1d6b\n");
        write(hub() / "idProduct", "0002\n");
        std::filesystem::create_directories(root_ / "class" / "scsi_generic");
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path hub() const { return root_ / "devices/pci0000:00/0000:00:14.0/usb1"; }
    std::filesystem::path usbDevice(const FakeSgDevice& s) const { return hub() / ("1-" + std::to_string(s.port)); }
    std::filesystem::path scsiDevice(const FakeSgDevice& s) const {
        std::string h = std::to_string(s.host);
        return usbDevice(s) / ("1-" + std::to_string(s.port) + ":1.0") / ("host" + h) / ("target" + h + ":0:0") /
               (h + ":0:0:0");
    }
    std::filesystem::path sgDir(const FakeSgDevice& s) const {
        return scsiDevice(s) / "scsi_generic" / ("sg" + std::to_string(s.sg));
    }
    std::filesystem::path classLink(int sg) const { return root_ / "class/scsi_generic" / ("sg" + std::to_string(sg)); }

    // The sysfs path the kernel would put in DEVPATH for the generic device.
    std::string devpath(const FakeSgDevice& s) const {
        // Works after remove() too, because fs::relative resolves the part of the path that exists
        // and keeps the rest as text.
        return "/" + std::filesystem::relative(sgDir(s), root_).string();
    }

    void add(const FakeSgDevice& s) {
        namespace fs = std::filesystem;
        fs::create_directories(usbDevice(s));
        if (s.idVendor) write(usbDevice(s) / "idVendor", *s.idVendor);
        if (s.idProduct) write(usbDevice(s) / "idProduct", *s.idProduct);
        // Also creates the interface folder, which the next write needs because write() makes no
        // parent folders.
        fs::create_directories(sgDir(s));
        write(usbDevice(s) / ("1-" + std::to_string(s.port) + ":1.0") / "bInterfaceNumber", "00\n");
        if (s.type) write(scsiDevice(s) / "type", *s.type);
        if (s.model) write(scsiDevice(s) / "model", *s.model);
        if (s.sr) {
            auto block = scsiDevice(s) / "block" / ("sr" + std::to_string(*s.sr));
            fs::create_directories(block);
            write(block / "dev", "11:" + std::to_string(*s.sr) + "\n");
        }
        // Resolved from inside sg<n>: three levels up is the target folder, which holds the SCSI
        // device folder.
        fs::create_directory_symlink(fs::path("../../..") / scsiDevice(s).filename(), sgDir(s) / "device");
        fs::create_directory_symlink(fs::path("../..") / fs::relative(sgDir(s), root_), classLink(s.sg));
    }

    // The whole USB device goes, as on an unplug.
    void remove(const FakeSgDevice& s) {
        // Deletes the link itself, not its target; going first, it leaves no dangling entry in the
        // class folder.
        std::filesystem::remove(classLink(s.sg));
        std::filesystem::remove_all(usbDevice(s));
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    std::filesystem::path root_;
};
