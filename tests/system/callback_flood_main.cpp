// Sends COUNT one-way calls of MEMBER to DEST's object PATH (interface IFACE) on the session
// bus, as fast as the bus takes them, then waits until they have all left this process:
//   callback_flood DEST PATH IFACE MEMBER COUNT
// The arguments are those of a file's progress (a path that names the call's number, a
// fraction, the number): a daemon reporting a folder of COUNT files.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: callback_flood DEST PATH IFACE MEMBER COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[5]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(argv[1], argv[2], argv[3], argv[4]);
        m.setArguments({QStringLiteral("/peer/folder/file-%1").arg(i), double(i) / count, uint(i)});
        m.setAutoStartService(false);
        if (!bus.send(m)) {
            std::fprintf(stderr, "call %d not sent\n", i);
            return 1;
        }
    }
    // A synchronous call to the bus itself returns once everything before it has left.
    bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetId"));
    std::printf("%d sent\n", count);
    return 0;
}
