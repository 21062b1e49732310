// The stop-the-video notification on a private session bus: the signal
// "httpStop" on "/httpd" reaches the callback whatever its interface; other
// names and objects do not; without a session bus nothing is started.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <cstdlib>
#include <string>

#include "platform/linux/dbus_http_stop_notifier.h"
#include "support/event_wait.h"
#include "support/private_bus.h"

namespace {

// Spins the event loop until `done` (or the hang guard); `every` runs each 200 ms meanwhile.
template <typename Pred, typename Every>
bool spinUntil(Pred done, Every every) {
    QElapsedTimer t, since;
    t.start();
    since.start();
    every();
    while (!done() && t.elapsed() < zev::test::kEventCeilingMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (since.elapsed() >= 200) {
            every();
            since.restart();
        }
    }
    return done();
}

TEST(DbusHttpStopNotifier, TheHttpStopSignalOfHttpdReachesTheCallback) {
    zev::test::PrivateBus bus;
    ASSERT_TRUE(bus.started());
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string before = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    {
        QDBusConnection other = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "other-process");
        ASSERT_TRUE(other.isConnected());
        auto post = [&](const char* path, const char* interface, const char* name) {
            other.send(QDBusMessage::createSignal(path, interface, name));
        };

        auto notifier = zev::platform::makeDbusHttpStopNotifier();
        int stops = 0;
        ASSERT_TRUE(notifier->start([&] { ++stops; }));
        // A round trip on the notifier's connection: the bus has its match from here on.
        const QDBusMessage id = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(id.type(), QDBusMessage::ReplyMessage) << id.errorMessage().toStdString();
        // Another object or another name is no request to stop; the last one,
        // of another interface and delivered in order behind them, is.
        post("/other", "org.example.Tools", "httpStop");
        post("/httpd", "org.example.Tools", "httpGo");
        post("/httpd", "local.Another", "httpStop");
        ASSERT_TRUE(spinUntil([&] { return stops >= 1; }, [] {}));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(stops, 1);
        // A later request stops again.
        post("/httpd", "org.example.Tools", "httpStop");
        EXPECT_TRUE(spinUntil([&] { return stops >= 2; }, [] {}));
    }
    QDBusConnection::disconnectFromBus("other-process");
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(DbusHttpStopNotifier, WithoutASessionBusNothingStarts) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string before = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto notifier = zev::platform::makeDbusHttpStopNotifier();
    EXPECT_FALSE(notifier->start([] {}));
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
}

}  // namespace
