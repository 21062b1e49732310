// The logind sleep notifier against a stand-in logind on a private D-Bus
// daemon: the delay lock is taken at start, PrepareForSleep reaches the
// callback, the lock is let go after the hold and taken again on wake-up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/linux/logind_sleep_notifier.h"
#include "support/event_wait.h"
#include "support/private_bus.h"

namespace {

// The manager object of the stand-in logind: Inhibit hands out one end of a socket pair.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override {
        for (int fd : ourEnds) close(fd);
    }
    // True when every lock handed out so far has been let go (its other end closed).
    bool allReleased() {
        std::lock_guard l(m);
        for (int fd : ourEnds) {
            char c;
            if (recv(fd, &c, 1, MSG_DONTWAIT) != 0) return false;
        }
        return true;
    }
    std::atomic<int> inhibits{0};
    QString lastWhat, lastMode;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        (void)who;
        (void)why;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
        std::lock_guard l(m);
        ourEnds.push_back(sv[0]);
        lastWhat = what;
        lastMode = mode;
        QDBusUnixFileDescriptor theirs(sv[1]);  // keeps a duplicate
        close(sv[1]);
        ++inhibits;
        return theirs;
    }

private:
    std::mutex m;
    std::vector<int> ourEnds;
};

// Spins the event loop until `done` (or the hang guard); `every` runs each 200 ms meanwhile.
template <typename Pred>
bool spinUntil(Pred done, const std::function<void()>& every = {}) {
    QElapsedTimer t, since;
    t.start();
    since.start();
    if (every) every();
    while (!done() && t.elapsed() < zev::test::kEventCeilingMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (every && since.elapsed() >= 200) {
            every();
            since.restart();
        }
    }
    return done();
}

TEST(LogindSleepNotifier, DelayLockFollowsTheSleepCycle) {
    // A private bus daemon stands in for the system bus.
    zev::test::PrivateBus bus;
    ASSERT_TRUE(bus.started());
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const std::string& address = bus.address();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    // The stand-in logind answers on a thread of its own: the notifier's calls block.
    QThread serviceThread;
    serviceThread.start();
    auto* logind = new FakeLogind;
    logind->moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(service.registerObject("/org/freedesktop/login1", logind, QDBusConnection::ExportAllSlots));

    {
        auto notifier = zev::platform::makeLogindSleepNotifier();
        int willSleep = 0;
        ASSERT_TRUE(notifier->start([&] { ++willSleep; }));
        EXPECT_EQ(logind->inhibits, 1);
        EXPECT_EQ(logind->lastWhat, "sleep");
        EXPECT_EQ(logind->lastMode, "delay");
        EXPECT_FALSE(logind->allReleased());

        auto prepare = [&](bool goingToSleep) {
            QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                        "PrepareForSleep");
            s << goingToSleep;
            service.send(s);
        };
        // The notifier learns who owns the logind name on its own time: send until it hears.
        ASSERT_TRUE(spinUntil([&] { return willSleep >= 1; }, [&] { prepare(true); }));
        notifier->releaseAfter(std::chrono::milliseconds(50));
        EXPECT_TRUE(spinUntil([&] { return logind->allReleased(); }));

        prepare(false);  // woke up: a new lock for the next sleep
        EXPECT_TRUE(spinUntil([&] { return logind->inhibits >= 2; }));
        EXPECT_FALSE(logind->allReleased());
    }
    // Ending the program lets the sleep go (the bus daemon may still hold its copy for a moment).
    EXPECT_TRUE(spinUntil([&] { return logind->allReleased(); }));

    service.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("fake-logind");
    serviceThread.quit();
    serviceThread.wait();
    delete logind;
}

}  // namespace

#include "logind_sleep_notifier_test.moc"
