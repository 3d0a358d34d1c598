#pragma once
// One link endpoint: the transporter of this endpoint (created on first use, destroyed by
// close()), the open/close lock and the device-mode gate, with the operations behind the
// flat exported functions. The exports act on one default LinkContext (link_config.hpp);
// tests and the demo make as many as they need.
//
// Every operation takes a reference to the transporter for its whole call, so close()
// never destroys a transporter under a running call: the last reference does.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/transporter.hpp"

namespace qor {

struct LinkContextOptions {
    // Called for each new transporter (the first use after construction or after close()).
    std::function<std::shared_ptr<plat::DeviceDiscovery>()> discovery;
    plat::NotificationCenter* center = nullptr;  // required
    plat::Clock* clock = nullptr;
    std::optional<plat::plist::Value> infoPlist;
    bool startPollThread = true;
};

class LinkContext {
public:
    explicit LinkContext(LinkContextOptions options);
    ~LinkContext();

    int open();
    void close();
    int readDevicesInfo(plat::plist::Array** list);
    int sendData(const uint8_t* payload);
    int readData(void* buffer);
    int sendHIDPacket(int type, const void* report);
    int getFunctionType(uint8_t* out);
    int getSideType(uint8_t* out);
    int setDeviceMode(int mode);
    int getDeviceMode(char* out);
    int getIOSGenderStatus(uint8_t* out);
    int getGenderStatus(uint8_t* out);
    long isVanTrelDevice();
    int getPHY1Alive(uint32_t* out);
    int usbRestart();
    int getVoiceOverState(uint8_t* out);

    // The current transporter, or null.
    std::shared_ptr<QorTransporter> transporter();
    // The current transporter, created when there is none.
    std::shared_ptr<QorTransporter> ensureTransporter();
    plat::Clock& clock() const { return clock_; }

private:
    // The device-mode gate: one mode, gender or restart sequence at a time. A wait is
    // bounded; a caller that cannot enter writes nothing.
    bool enterModeGate();
    void leaveModeGate();
    class ModeGate {
    public:
        explicit ModeGate(LinkContext& c) : c_(c), entered_(c.enterModeGate()) {}
        ~ModeGate() {
            if (entered_) c_.leaveModeGate();
        }
        explicit operator bool() const { return entered_; }

    private:
        LinkContext& c_;
        bool entered_;
    };
    template <class T>
    int getter(T* out, bool (QorTransporter::*read)(T&));

    LinkContextOptions options_;
    plat::Clock& clock_;
    std::mutex optLock_;
    std::mutex mutex_;
    std::shared_ptr<QorTransporter> transporter_;
    int openCalls_ = 0;
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool gateBusy_ = false;
};

}  // namespace qor
