#pragma once
// ControllerBusObject: this application's callback object "/MainController", serving every
// member of ZEMDirHandleDelegate and SorvelHandleDelegate as the introspection files list
// them (members whose windows another part builds answer as "no delegate").

#include "app/browser/object_service.hpp"

namespace macsorvel {

class MainController;

class ControllerBusObject : public QDBusVirtualObject {
public:
    ControllerBusObject(MainController& controller, ServiceNames names);

    // Registers "/MainController" on the bus; false when the path is taken.
    bool registerOn(QDBusConnection bus);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // The answer of one member (on the main thread); nullopt: as "no delegate".
    std::optional<QVariantList> answer(const QString& member, const QVariantList& args);
    // The "no delegate" answer of a member's out arguments.
    static QVariantList defaultAnswer(const ServedMember& member);

    const std::map<QString, ServedMember>& members() const { return members_; }
    // Asked before the controller's own members (the browser's file operations and panels).
    void setExtraAnswer(ServedAnswer answer) { extraAnswer_ = std::move(answer); }

private:
    MainController& controller_;
    ServedAnswer extraAnswer_;
    ServiceNames names_;
    QString introspection_;
    std::map<QString, ServedMember> members_;
};

}  // namespace macsorvel
