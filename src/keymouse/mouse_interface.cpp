#include "keymouse/mouse_interface.hpp"

namespace km {

using plat::input::SpeedKind;

void MouseInterface::setMouseSpeed(double mouse, double trackpad) {
    if (mouseSpeedSave_) input_.setPointerSpeed(SpeedKind::Mouse, mouse);
    if (trackpadSpeedSave_) input_.setPointerSpeed(SpeedKind::Trackpad, trackpad);
}

void MouseInterface::restoreDefaultSpeed() {
    if (mouseSpeedSave_) input_.setPointerSpeed(SpeedKind::Mouse, *mouseSpeedSave_);
    if (trackpadSpeedSave_) input_.setPointerSpeed(SpeedKind::Trackpad, *trackpadSpeedSave_);
}

}  // namespace km
