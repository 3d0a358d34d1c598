// The engine's helpers that no switching path calls: kept small and exact, so that a caller
// that needs one gets what its name says.

#include <algorithm>
#include <cmath>

#include "keymouse/ckm_event.hpp"
#include "keymouse/km_delegate.hpp"
#include "platform/core/log.hpp"

namespace km {

using plat::input::Point;

Point CKMEvent::GetCenterDelta(Point p) const { return {p.x - m_centerPos.x, p.y - m_centerPos.y}; }

int64_t CKMEvent::CalculateElapsedTime(int64_t sinceTick) const { return ticks() - sinceTick; }

void CKMEvent::CenterMouse() { input_.warp(m_centerPos); }

void CKMEvent::warpMouse(Point p) {
    // Rounded to the nearest point; a point from a peer's numbers stays within int.
    const int x = int(std::lround(std::clamp(p.x, -1e9, 1e9))), y = int(std::lround(std::clamp(p.y, -1e9, 1e9)));
    plat::logf("wrap mouse %d %d", x, y);
    input_.warp(Point{double(x), double(y)});
}

void CKMEvent::ResetHIDModifier() {
    m_modifier = 0;
    m_pressedKeyArray.clear();
}

bool CKMEvent::UpdateCapsLockStatus() {
    m_bCapsLockOn = (input_.currentModifiers() & plat::input::kModCapsLock) != 0;
    return m_bCapsLockOn;
}

void CKMEvent::NotifyUIHotkeySwitchBackEvent() {
    if (delegate_) (void)delegate_->onHotkeySwitch(0);
}

// y counted down from the top-left box's top is y counted up to the bottom-left box's top.
Point CKMEvent::CocoaPointFromCarbon(Point p) const {
    const auto& c = m_virtualScrrentCocoaRect;
    return {p.x, c.y + c.h - (p.y - virtual_screenRect.y)};
}

Point CKMEvent::CarbonPointFromCocoa(Point p) const {
    const auto& c = m_virtualScrrentCocoaRect;
    return {p.x, virtual_screenRect.y + (c.y + c.h - p.y)};
}

}  // namespace km
