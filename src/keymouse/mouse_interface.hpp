#pragma once
// The user's pointer-speed settings: read at start, set to -1 (no acceleration) while the peer is
// driven, written back on return. A kind that cannot be read is never repaired, set or restored.

#include <optional>

#include "platform/input/input_source.hpp"

namespace km {

class MouseInterface {
public:
    explicit MouseInterface(plat::input::InputSource& input) : input_(input) {}

    // Read the kind and keep it as the value to restore (nullopt: unknown, nothing kept).
    std::optional<double> mouseDefaultSpeed() { return mouseSpeedSave_ = read(plat::input::SpeedKind::Mouse); }
    std::optional<double> trackpadDefaultSpeed() { return trackpadSpeedSave_ = read(plat::input::SpeedKind::Trackpad); }
    std::optional<double> scrollwheelDefaultSpeed() {
        return scrollwheelSpeedSave_ = read(plat::input::SpeedKind::ScrollWheel);
    }
    // Writes both; a kind whose saved value is unknown is left alone.
    void setMouseSpeed(double mouse, double trackpad);
    // The setting of a kind as it stands (1 trackpad, 2 scroll wheel, any other the mouse);
    // 0 when it cannot be read. Nothing is kept.
    float getDefaultSetting(int kind);
    // Without effect; answers 0.
    int mouseSpeed(double, double) { return 0; }
    void restoreDefaultSpeed();

    std::optional<double> savedMouse() const { return mouseSpeedSave_; }
    std::optional<double> savedTrackpad() const { return trackpadSpeedSave_; }

private:
    std::optional<double> read(plat::input::SpeedKind kind) { return input_.pointerSpeed(kind); }

    plat::input::InputSource& input_;
    std::optional<double> mouseSpeedSave_;
    std::optional<double> trackpadSpeedSave_;
    std::optional<double> scrollwheelSpeedSave_;
};

}  // namespace km
