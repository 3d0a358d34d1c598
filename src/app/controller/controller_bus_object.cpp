/*
 * Answers the D-Bus calls made to the controller's object path by turning member names into calls
 * on the controller, its preference and its settings. The constructor prepares the introspection
 * text and the member table, which have to exist before registerOn lets calls in. handleMessage
 * passes a message and the table to serveOnMainThread, with answer as the callback that does the
 * work. answer asks the extra handler first and then walks one chain of name comparisons.
 */
#include "app/controller/controller_bus_object.hpp"

#include "app/core/hotkey_text.hpp"
#include "app/controller/main_controller.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

// A missing argument reads as false, 0 or an empty string, so a call with too few arguments still
// runs its member with that value instead of indexing past the list.
bool argBool(const QVariantList& a, int i) { return i < a.size() && a[i].toBool(); }
int argInt(const QVariantList& a, int i) { return i < a.size() ? a[i].toInt() : 0; }
QString argString(const QVariantList& a, int i) { return i < a.size() ? a[i].toString() : QString(); }

}  // namespace

ControllerBusObject::ControllerBusObject(MainController& controller, ServiceNames names)
    : controller_(controller), names_(std::move(names)) {
    // The parameter has been moved from by now, so the text and the table are built from names_.
    registerServiceTypes();
    introspection_ = delegateIntrospection(names_);
    members_ = servedDelegateMembers(names_);
}

bool ControllerBusObject::registerOn(QDBusConnection bus) {
    // SingleNode claims this one path and leaves the paths below it free for other objects.
    return bus.registerVirtualObject(names_.controllerPath, this, QDBusConnection::SingleNode);
}

QString ControllerBusObject::introspect(const QString&) const { return introspection_; }

QVariantList ControllerBusObject::defaultAnswer(const ServedMember& member) { return servedDefaultAnswer(member); }

bool ControllerBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // The lambda captures this, so it may run only while this object is alive.
    return serveOnMainThread(this, members_, message, connection,
                             [this](const QString& m, const QVariantList& a) { return answer(m, a); });
}

// The result has three forms: nullopt for a name nobody handles, an empty list for a member that
// ran and has no out arguments, and a filled list whose order is the order of the out arguments.
// Branches that only perform an action fall through to the empty list at the end.
std::optional<QVariantList> ControllerBusObject::answer(const QString& m, const QVariantList& a) {
    // Only nullopt from the extra handler lets the search go on. An empty list counts as an
    // answer, so a name it handles never reaches the branch of the same name below.
    if (extraAnswer_)
        if (auto out = extraAnswer_(m, a)) return out;
    MainController& c = controller_;
    Preference& p = c.preference();
    // SorvelHandleDelegate.
    if (m == "SetKMSwitch") p.setKMSwitch(argBool(a, 0));
    else if (m == "SetPCPosition") p.setPCPosition(argInt(a, 0));
    else if (m == "SetHotkey") p.setHotkey(argString(a, 0).toStdString());
    else if (m == "SetClipboard") p.setClipboard(argBool(a, 0));
    else if (m == "SetResident") p.setResident(argBool(a, 0));
    else if (m == "SetUseHotkeySwitchOnly") p.setUseHotkeySwitchOnly(argBool(a, 0));
    else if (m == "GetKMSwitch") {
        plat::logf("%d", p.getKMSwitch() ? 1 : 0);
        return QVariantList{p.getKMSwitch()};
    } else if (m == "GetPCPosition") return QVariantList{p.getPCPosition()};
    else if (m == "GetHotkey") return QVariantList{QString::fromStdString(p.getHotkey())};
    else if (m == "GetClipboard") return QVariantList{p.getClipboard()};
    else if (m == "GetResident") return QVariantList{p.getResident()};
    else if (m == "GetUseHotkeySwitchOnly") return QVariantList{p.getUseHotkeySwitchOnly()};
    else if (m == "GetKey")
        return QVariantList{QVariant::fromValue<ushort>(hotkeyCharacter(argString(a, 0).toStdString()))};
    else if (m == "GetVKCode")
        return QVariantList{uint(static_cast<uint32_t>(hotkeyKeyCode(argString(a, 0).toStdString())))};
    else if (m == "GetModifier")
        return QVariantList{QVariant::fromValue<qulonglong>(static_cast<uint32_t>(hotkeyModifier(argString(a, 0).toStdString())))};
    else if (m == "GetKeyString") {
        // The character is cut to 16 bits, so 65601 (65536 + 65) is read as 65. A call without
        // arguments uses 0.
        const auto ch = static_cast<char16_t>(a.isEmpty() ? 0 : a[0].toUInt());
        // The caller supplies only the character; the key code comes from the stored hotkey, so
        // the same argument can give another text after SetHotkey.
        return QVariantList{QString::fromStdString(keyString(ch, hotkeyKeyCode(p.getHotkey())))};
    } else if (m == "GetModifierStringAndcap") {
        bool caps = false;
        // GetModifier sends the flags as an unsigned 32-bit value widened to 64 bits, which keeps
        // a set top bit from spreading into the upper half. The cast here takes the low 32 bits
        // back into a signed value: 2147483648 becomes -2147483648.
        const auto flags = static_cast<int32_t>(a.isEmpty() ? 0 : a[0].toULongLong());
        const std::string text = modifierString(flags, &caps);
        return QVariantList{QString::fromStdString(text), caps};
    } else if (m == "UpdateState") c.updateState(argInt(a, 0));
    else if (m == "OnHotkeySwitchSwitchDirection") {
        // The proxy may be null, which is logged as a remote that is not logged in. Both login
        // states go to the log only; the answer is 1 whatever they are.
        FileManagerProxy* proxy = c.remoteProxy();
        plat::logf("onHotkeySwitch %d %d", proxy && proxy->remoteDidLogin() ? 1 : 0, c.didLoginToRemote() ? 1 : 0);
        return QVariantList{1};
    } else if (m == "ReceiveSwitchToRemoteXML") c.settings().receiveSwitchToRemoteXML(argInt(a, 0));
    else if (m == "RequireKeyboardSetup") c.settings().requireKeyboardSetup();
    else if (m == "UpdateKMSettingAndDirectionUseHotkeyOnly") {
    }
    else if (m == "IsDownloadInProgress") return QVariantList{false};
    // ZEMDirHandleDelegate: the link events.
    else if (m == "FileManagerDidLoginToRemote") c.fileManagerDidLoginToRemote();
    else if (m == "FileManagerRemoteDidLoginWithName") c.remoteDidLoginWithName(argString(a, 0).toStdString());
    else if (m == "FileManagerRemoteDidLogoutWithName") c.remoteDidLogoutWithName(argString(a, 0).toStdString());
    else if (m == "FileManagerRemoteAppDidActive") c.fileManagerRemoteAppDidActive();
    else if (m == "FileManagerRemoteAppDidOffline") c.fileManagerRemoteAppDidOffline();
    else if (m == "FileManagerRemoteDevPlugin") c.fileManagerRemoteDevPlugin();
    else if (m == "FileManagerRemoteDevUnplug") c.fileManagerRemoteDevUnplug();
    else if (m == "FileManagerDeviceDidAdd") c.fileManagerDeviceDidAdd();
    else if (m == "FileManagerDeviceDidRemove") c.fileManagerDeviceDidRemove();
    else if (m == "FileManagerEcho") c.echo(argString(a, 0).toStdString());
    else if (m == "FileManagerDidUpdateDomainFolders") c.fileManagerDidUpdateDomainFolders();
    else if (m == "FileManagerDidUpdateRemoteMiscInfo") c.fileManagerDidUpdateRemoteMiscInfo(miscInfoFromBus(a.value(0)));
    else if (m == "FileManagerDidUpdateRemoteWallpaper") c.fileManagerDidUpdateRemoteWallpaper(argString(a, 0));
    else if (m == "FileManagerRemoteDidUpdateDrivesInfo")
        c.fileManagerRemoteDidUpdateDrivesInfo(volumesFromBus(a.value(0), c.windowsStylePathFlag()));
    else if (m == "FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus")
        c.fileManagerRemoteReplyBlockBridgeStatus(a.isEmpty() ? 0 : a[0].toUInt());
    else return std::nullopt;
    // Reached by the branches that acted without returning a value. The list must be present
    // though empty, since nullopt would report the member as unhandled.
    return QVariantList{};
}

}  // namespace macsorvel
