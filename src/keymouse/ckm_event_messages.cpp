// The engine's side of the switch messages: what it sends and what it does with the peer's.
#include <algorithm>
#include <cmath>

#include "keymouse/ckm_event.hpp"
#include "keymouse/km_delegate.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"
#include "platform/core/temp_dir.hpp"

namespace km {

using namespace std::chrono_literals;
using plat::input::Point;

namespace {

// Turns an internal direction into its wire number through DirectionMapping: 0 (right) becomes 2,
// 1 (left) stays 1, 4 (hotkey) becomes 0. A value outside 0 to 4 also gives 0, so the peer reads
// it as a switch without an edge and the table is not indexed out of bounds.
int wireDirection(int d) {
    return d >= 0 && d <= 4 ? DirectionMapping[d] : 0;
}

}  // namespace

// Takes `d` as the direction of this one move, while switch_direction says where the peer sits.
// The two can differ, for instance when a hotkey move (4) goes out as 0 beside a real position, so
// they travel in separate fields.
void CKMEvent::SendSwitchToRemoteCmd(int d, int x, int y, int w, int h) {
    const bool hotkeyOnly = bHotKeySwitchOnly;
    // Hotkey-only wins over the device check, and without a delegate the answer is 3. On the
    // receiving side, ProcessSwitchToRemoteCmd takes an edge from the position for 3 alone.
    const int option = hotkeyOnly ? 1 : (delegate_ && delegate_->IsVantrelDevice()) ? 4 : 3;
    const std::string block = "<QORMSG><Param_Move_Out_Direction>" + std::to_string(wireDirection(switch_direction)) +
                              "</Param_Move_Out_Direction><Param_Move_Out_KM_Switch_Option>" + std::to_string(option) +
                              "</Param_Move_Out_KM_Switch_Option><Param_Move_Out_Use_Hotkey_Switch_Only>" +
                              (hotkeyOnly ? "1" : "0") +
                              "</Param_Move_Out_Use_Hotkey_Switch_Only><Param_Switch_Only_Keydown>0"
                              "</Param_Switch_Only_Keydown><Param_Temp_KM_Setting>0</Param_Temp_KM_Setting>"
                              "<Param_Temp_Clipboard_Sending_Setting>0</Param_Temp_Clipboard_Sending_Setting>"
                              "<Param_Temp_Clipboard_Receive_Setting>0</Param_Temp_Clipboard_Receive_Setting>"
                              "</QORMSG>";
    zem::SimpleXML body;
    body.Generate("Param_Move_Out_Direction", std::to_string(wireDirection(d)));
    // Coordinates are sent relative to the virtual screen's top-left corner, which can be negative
    // when a display lies left of or above the main one. With an origin of -1920, a local x of -1
    // goes out as 1919.
    body.Generate("Param_Move_Out_X", std::to_string(x - int(virtual_screenRect.x)));
    body.Generate("Param_Move_Out_Y", std::to_string(y - int(virtual_screenRect.y)));
    body.Generate("Param_Move_Out_KM_Switch_Option", std::to_string(option));
    body.Generate("Param_Other_PC_Position_Option", std::to_string(wireDirection(switch_direction)));
    body.Generate("Param_Remote_Screen_Width", std::to_string(w));
    body.Generate("Param_Remote_Screen_Height", std::to_string(h));
    body.Generate("Param_Move_Out_Use_Hotkey_Switch_Only", hotkeyOnly ? "1" : "0");
    // The settings block is XML itself and repeats tag names used in this body, such as
    // Param_Move_Out_Direction. Escaping it makes it plain text inside one element, so its tags
    // cannot be mistaken for the outer ones.
    body.Generate("Param_KM_Setting_Info", zem::EscapeXmlText(block));
    IUPipeCmd cmd(upipe_);
    cmd.SetUPipeCmd("Cmd_Notify_KM_Switch_To_Remote");
    cmd.SetUPipeBody(body.GetXML(), "Param_Move_Out_Info");
    cmd.PostToRemote();
}

// Copies the delegate's description of the dragged files into memory first and then to a file, so
// a failed folder or write loses just the file copy. Without a delegate an empty description is
// kept and written.
void CKMEvent::keepDraggedFileInfo() {
    preClearClipboardData = delegate_ ? delegate_->draggingFileInfo() : std::string();
    std::filesystem::path dir = opt_.tempDir;
    if (dir.empty()) {
        auto made = plat::privateTempDir("linkdesk");
        if (!made) {
            plat::log("No private temporary folder for the drag information");
            return;
        }
        dir = *made;
    }
    // Mode 0600 limits reading and writing to the owner, since the description tells which files
    // are being dragged.
    if (auto r = plat::writeFileAtomic(dir / ".CKMEpreClearClipboardData", preClearClipboardData, 0600); !r) {
        plat::log("Writing the drag information failed");
        return;
    }
    plat::logf("Kept the drag information: %zu bytes", preClearClipboardData.size());
}

void CKMEvent::SendForceRemoteSwitchToLocalCmd(int d, int x, int y, int w, int h) {
    x -= int(virtual_screenRect.x);
    y -= int(virtual_screenRect.y);
    // A file drag is still held by this computer's own button. The description is saved before the
    // drag pasteboard is redeclared and cleared, and the emulated release comes last, so that it
    // ends a drag that no longer carries the files.
    if (m_mouse.isLeftButtonDown && !switched_ && input_.dragOffersFiles()) {
        keepDraggedFileInfo();
        input_.declareDrag(kDragPasteboardEmptyType);
        input_.clearDrag();
        EmulateLeftMouseButtonUp();
        plat::log("Clear the dragdropboard contents on SendForceRemoteSwitchToLocalCmd-2");
    }
    // Corrects the flag in one direction: a button the system reports as up clears it, but one
    // reported as down does not set it.
    if (!input_.leftButtonDown()) m_mouse.isLeftButtonDown = false;
    plat::logf("SendForceRemoteSwitchToLocalCmd d:%d, x:%d, y:%d, w:%d, h:%d", wireDirection(d), x, y, w, h);
    zem::SimpleXML body;
    body.Generate("Param_Move_In_Direction", std::to_string(wireDirection(d)));
    body.Generate("Param_Move_In_X", std::to_string(x));
    body.Generate("Param_Move_In_Y", std::to_string(y));
    IUPipeCmd cmd(upipe_);
    cmd.SetUPipeCmd("Cmd_Force_Remote_To_Switch_Local");
    cmd.SetUPipeBody(body.GetXML(), "Param_Move_In_Info");
    cmd.PostToRemote();
    if (relativeMode()) {
        m_bInRemoteControl = false;
        plat::logf("4 m_bInRemoteControl: %d", int(m_bInRemoteControl));
    }
    if (delegate_) delegate_->updateState(0);
}

// Handles the peer's announcement that it starts driving this computer. In relative mode it works
// out the way back and places the cursor; in either mode the common part then ends any switch
// going the other way and answers with the acknowledgement.
void CKMEvent::ProcessSwitchToRemoteCmd(int option, int direction, int position, int x, int y, int w, int h) {
    if (relativeMode()) {
        m_mouse.remoteScreenWidth = w;
        m_mouse.remoteScreenHeight = h;
        Point point{m_centerPos.x, m_centerPos.y};
        if (option == 3) {
            // Direction 0 is the hotkey on the wire. The point then stays at the centre and is
            // merely logged, because the cursor is moved further down for edge switches alone.
            if (direction != 0) point = CalculateMouseBackPoint(position, x, y, w, h);
            plat::logf("move in x=%f, y=%f", point.x, point.y);
            // The position is in wire numbers and seen from the peer, so it is mirrored here: 1
            // means this computer is on the peer's left, which puts the peer on the right,
            // internal 0. Likewise 3 (above) becomes 3 (below), and 4 becomes 2.
            switch (position) {
                case 1: remote_switch_direction = 0; break;
                case 2: remote_switch_direction = 1; break;
                case 3: remote_switch_direction = 3; break;
                case 4: remote_switch_direction = 2; break;
                default: remote_switch_direction = 4; break;
            }
        } else {
            if (option != 1) plat::logf("ProcessSwitchToRemoteCmd  option = %d!!!!!", option);
            remote_switch_direction = 4;
        }
        if (delegate_) delegate_->receiveSwitchToRemoteXML(remote_switch_direction);
        if (direction != 0 && remote_switch_direction != 4) {
            const int64_t now = ticks();
            // Ticks are sixtieths of a second, so a message within 29 ticks, just under half a
            // second, of the remembered one is late: after tick 1000, 1029 is late and 1030 is
            // not. The time is updated for late messages too, so a quick series stays late
            // throughout. With no remembered time the cursor is moved.
            const bool stale = m_previousTime && now - *m_previousTime <= 29;
            m_previousTime = now;
            if (stale) {
                if (switched_) {
                    plat::log("Ignore this switch from remote due to this is possible caused by busy transfering and "
                              "invalid send the reverse KM control (1)!!!!");
                    ProcessForceSwitchBack(position, x, y);
                }
                plat::log("Ignore late send reposition message due to HID has been already sending in front!!!");
            } else {
                warpMouse(point);
            }
        }
        m_bInRemoteControl = true;
        plat::logf("1 m_bInRemoteControl: %d", int(m_bInRemoteControl));
    }
    ProcessSwitchToRemoteCmdCommon();
}

void CKMEvent::ProcessSwitchToRemoteCmdCommon() {
    if (!bShowKeyboardSetupAss) {
        const std::string first = opt_.preferredLanguage();
        // A prefix test, so "ja" and "ja_JP" both match. The flag is set on a match alone, which
        // limits the request to one per engine, while other languages are read again at each
        // switch.
        if (first.rfind("ja", 0) == 0) {
            bShowKeyboardSetupAss = true;
            if (delegate_) delegate_->requireKeyboardSetup();
        }
    }
    m_bBlockDetectSwitching = true;
    m_date = clock_.now();
    if (relativeMode()) {
        m_switchcheckseq = 4;
        // Backdated by 1.5 s, so a wait measured from m_date counts that much as already passed.
        m_date = clock_.now() - 1500ms;
    } else {
        m_switchcheckseq = -10;
    }
    // Both computers must not drive each other, so a switch still active here ends first; 4 means
    // that no edge is involved.
    if (switched_) SwitchFromRemote(4);
    if (delegate_) delegate_->updateState(1);
    m_bCapsLockOn = input_.currentModifiers() & plat::input::kModCapsLock;
    // The acknowledgement carries this computer's caps-lock state and scroll direction; the
    // driving side uses them in ProcessGetKMSwitchAcknowlege.
    zem::SimpleXML body;
    body.Generate("Param_CapsLock", m_bCapsLockOn ? "1" : "0");
    body.Generate("Param_ScrollDirection", IsNaturalScrollDirection() ? "Natural" : "Normal");
    IUPipeCmd cmd(upipe_);
    cmd.SetUPipeCmd("Cmd_Get_KM_Switch_Acknowlege");
    cmd.SetUPipeBody(body.GetXML(), "Param_Remote_Screen_Size");
    cmd.PostToRemote();
}

void CKMEvent::ProcessSwitchToLocalCmd() {
    plat::log("Switch: ProcessSwitchToLocalCmd");
    m_bBlockDetectSwitching = true;
    m_date = clock_.now();
    if (delegate_) delegate_->updateState(0);
    m_switchcheckseq = 0;
    m_bInRemoteControl = false;
}

// `d` is the wire direction here: it goes to SwitchFromRemote, which reads it as an internal
// one, and to CalculateMouseBackPoint, which reads it as a wire one. Only the hotkey branch (4)
// and the Linux parking change anything visible, so the pairing is kept as it is on the wire.
void CKMEvent::ProcessForceSwitchBack(int d, int x, int y) {
    plat::logf("ProcessForceSwitchBack %d", d);
    m_bIgnoreCenterMouse = true;
    SwitchFromRemote(d);
    if (relativeMode()) {
        // x and y are in the peer's coordinates, so the mapping needs the peer's screen size, as
        // stored in m_mouse by the last switch message in relative mode.
        const Point p = CalculateMouseBackPoint(d, x, y, m_mouse.remoteScreenWidth, m_mouse.remoteScreenHeight);
        plat::log("ProcessForceSwitchBack: move back");
        warpMouse(p);
        if (m_mouse.isLeftButtonDown) {
            // The flag spans the emulated release and the 40 ms after it, and must be lowered
            // again before real button events count.
            m_blockSendMouseDownUpEvent = true;
            EmulateLeftMouseButtonUp();
            clock_.sleepFor(40ms);
            m_blockSendMouseDownUpEvent = false;
            if (delegate_) delegate_->NotifySettingDidChange(10);
            m_mouse.isLeftButtonDown = false;
        }
        m_switchcheckseq = 0;
        releaseAllKeys();
    }
    m_bIgnoreCenterMouse = false;
    if (delegate_) delegate_->hideUserInputWindow();
}

void CKMEvent::ProcessGetKMSwitchAcknowlege(bool remoteCapsLock, const std::string& scroll) {
    if (delegate_) delegate_->setRemoteScrollDirection(scroll);
    m_bCapsLockOn = input_.currentModifiers() & plat::input::kModCapsLock;
    plat::logf("remote capslock %d, local capslock %d", int(remoteCapsLock), int(m_bCapsLockOn));
    // Caps lock is a toggle, so differing states are evened out by a single tap: with the peer on
    // and this side off, one press turns the peer's off. Equal states send nothing, since a tap
    // would make them differ, and neither does an acknowledgement that arrives after control has
    // come back.
    if (switched_ && remoteCapsLock != m_bCapsLockOn) {
        SendKeyboardEvent(keyboardByte3Report(m_modifier, kUsageCapsLock));
        // Usage 0 releases the key; the modifiers are repeated in both reports so that held ones
        // stay down on the peer.
        SendKeyboardEvent(keyboardByte3Report(m_modifier, 0));
        plat::log("Send CapsLock push down to sync status");
    }
}

}  // namespace km
