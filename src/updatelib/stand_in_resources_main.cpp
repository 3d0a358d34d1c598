// Writes the update library's stand-in resources for the emulated cable into a folder (the
// framework's Resources): per NOR size, the SRAM code "<name>.N71" and the firmware code
// "<name>_110420_SI.<ext>" for both chip families. A real cable needs its maker's files.
//
//   qor_stand_in_resources FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/cable/emulated_flash.hpp"
#include "updatelib/resources.hpp"

namespace {

bool write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qor_stand_in_resources FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto sram = plat::cable::standInSramCode();
    const auto firmware = plat::cable::standInFirmwareCode();
    for (uint32_t kb : {512u, 1024u, 2048u, 4096u, 8192u, 16384u}) {
        const std::string name = qorupdate::norResourceName(kb);
        bool ok = write(folder / (name + ".N71"), sram);
        for (const char* ext : {"7H1", "741"}) ok = ok && write(folder / (name + "_110420_SI." + ext), firmware);
        if (!ok) {
            std::fprintf(stderr, "qor_stand_in_resources: cannot write into %s\n", folder.c_str());
            return 1;
        }
    }
    return 0;
}
