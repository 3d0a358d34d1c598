#pragma once
// The seven device update library calls the update tool makes, behind an interface so the
// tool's scenes run against a fake in tests. SystemQorLibrary calls lib7351DUVAZ.

#include <cstdint>

#include "platform/core/plist.hpp"

namespace qortool {

class QorLibrary {
public:
    virtual ~QorLibrary() = default;
    virtual int initialize() = 0;
    virtual void uninitialize() = 0;
    // The number of devices; `info` gets the latest one's record ("DevID" among its keys).
    virtual int readDevicesInfo(plat::plist::Dict& info) = 0;
    virtual int open(uint32_t id) = 0;
    virtual int close(uint32_t id) = 0;
    // 0 when no computer is attached at the cable's other end.
    virtual int remoteDevOn(uint32_t id) = 0;
    virtual int updateIso(uint32_t id, const char* imagePath, uint8_t alsoFirmware) = 0;
};

class SystemQorLibrary final : public QorLibrary {
public:
    int initialize() override;
    void uninitialize() override;
    int readDevicesInfo(plat::plist::Dict& info) override;
    int open(uint32_t id) override;
    int close(uint32_t id) override;
    int remoteDevOn(uint32_t id) override;
    int updateIso(uint32_t id, const char* imagePath, uint8_t alsoFirmware) override;
};

}  // namespace qortool
