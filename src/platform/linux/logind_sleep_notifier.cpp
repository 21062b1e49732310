#include "platform/linux/logind_sleep_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>

#include "platform/system_log.h"

namespace zev::platform {
namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";

// Logs a missing service once per process; the program goes on without it.
void logUnavailableOnce(const QString& why) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) systemLog("sleep notification unavailable (%s); going on without it", qPrintable(why));
}

class LogindSleepNotifier : public QObject, public SleepNotifier {
    Q_OBJECT
public:
    bool start(WillSleep willSleep) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            logUnavailableOnce(bus.lastError().message().isEmpty() ? QStringLiteral("no system bus")
                                                                   : bus.lastError().message());
            return false;
        }
        willSleep_ = std::move(willSleep);
        if (!bus.connect(kService, kPath, kInterface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)))) {
            logUnavailableOnce(QStringLiteral("cannot watch PrepareForSleep"));
            return false;
        }
        return takeDelayLock();
    }

    void releaseAfter(std::chrono::milliseconds hold) override {
        QTimer::singleShot(hold, this, [this] { lock_ = QDBusUnixFileDescriptor(); });
    }

private slots:
    // logind's PrepareForSleep: true before the sleep, false after the wake-up.
    void prepareForSleep(bool goingToSleep) {
        if (goingToSleep) {
            if (willSleep_) willSleep_();
        } else {
            takeDelayLock();
        }
    }

private:
    // Takes a new "delay" inhibitor; logind waits for it (up to its own limit) before sleeping.
    bool takeDelayLock() {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
        call << QStringLiteral("sleep") << QStringLiteral("KTR-810")
             << QStringLiteral("Log out from the gateway before sleeping") << QStringLiteral("delay");
        QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            logUnavailableOnce(reply.errorMessage().isEmpty() ? QStringLiteral("Inhibit failed")
                                                              : reply.errorMessage());
            return false;
        }
        lock_ = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
        return lock_.isValid();
    }

    WillSleep willSleep_;
    QDBusUnixFileDescriptor lock_;  // closing its descriptor releases the delay
};

}  // namespace

std::unique_ptr<SleepNotifier> makeLogindSleepNotifier() { return std::make_unique<LogindSleepNotifier>(); }

}  // namespace zev::platform

#include "logind_sleep_notifier.moc"
