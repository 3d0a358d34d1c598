#pragma once
// A scripted device update library: a list of device ids (latest last) and fixed answers.
#include <filesystem>
#include <string>
#include <vector>

#include "updatetool/qor_library.hpp"

namespace qortool {

class FakeLibrary : public QorLibrary {
public:
    std::vector<uint32_t> devices;  // listed, latest last
    int openResult = 0, remoteOn = 1, updateResult = 0;
    bool probeFails = false;  // the latest device is listed without its "DevID"
    std::vector<std::string> calls;
    int initialize() override { calls.push_back("init"); return 0; }
    void uninitialize() override { calls.push_back("uninit"); }
    int readDevicesInfo(plat::plist::Dict& info) override {
        if (!devices.empty() && !probeFails) info["DevID"] = std::to_string(devices.back());  // decimal text, as the library gives it
        return int(devices.size());
    }
    int open(uint32_t id) override { calls.push_back("open " + std::to_string(id)); return openResult; }
    int close(uint32_t id) override { calls.push_back("close " + std::to_string(id)); return 0; }
    int remoteDevOn(uint32_t id) override { calls.push_back("remote " + std::to_string(id)); return remoteOn; }
    int updateIso(uint32_t id, const char* path, uint8_t fw) override {
        calls.push_back("update " + std::to_string(id) + " " + std::filesystem::path(path).filename().string() + " " +
                        std::to_string(fw));
        return updateResult;
    }
};

}  // namespace qortool
