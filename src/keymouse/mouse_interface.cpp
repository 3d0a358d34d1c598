/*
 * Writes pointer speeds through the input source, but only for a kind whose earlier read left a
 * saved value, so the header's reading methods must run before a set or a restore.
 */
#include "keymouse/mouse_interface.hpp"

namespace km {

using plat::input::SpeedKind;

void MouseInterface::setMouseSpeed(double mouse, double trackpad) {
    if (mouseSpeedSave_) input_.setPointerSpeed(SpeedKind::Mouse, mouse);
    if (trackpadSpeedSave_) input_.setPointerSpeed(SpeedKind::Trackpad, trackpad);
}

float MouseInterface::getDefaultSetting(int kind) {
    const SpeedKind k = kind == 1 ? SpeedKind::Trackpad : kind == 2 ? SpeedKind::ScrollWheel : SpeedKind::Mouse;
    return float(read(k).value_or(0.0));
}

// The saved values stay, so a repeated call writes them again.
void MouseInterface::restoreDefaultSpeed() {
    if (mouseSpeedSave_) input_.setPointerSpeed(SpeedKind::Mouse, *mouseSpeedSave_);
    if (trackpadSpeedSave_) input_.setPointerSpeed(SpeedKind::Trackpad, *trackpadSpeedSave_);
}

}  // namespace km
