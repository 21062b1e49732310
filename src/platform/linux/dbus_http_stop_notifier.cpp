#include "platform/linux/dbus_http_stop_notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QTimer>

#include <cstdlib>

#include "platform/system_log.h"

namespace zev::platform {
namespace {

class DbusHttpStopNotifier : public HttpStopNotifier {
public:
    bool start(Stop stop) override {
        // No session bus of this user: nothing to listen to (and none is launched).
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) return false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            systemLog("video stop notification unavailable (%s)", qPrintable(bus.lastError().message()));
            return false;
        }
        stop_ = std::move(stop);
        // The signal starts a zero-length timer whose end calls back on this
        // thread: requests that arrive together stop the video once.
        relay_.setSingleShot(true);
        relay_.setInterval(0);
        QObject::connect(&relay_, &QTimer::timeout, [this] {
            if (stop_) stop_();
        });
        // Any sender, any interface: the name and the object are what identify it.
        if (!bus.connect(QString(), QStringLiteral("/httpd"), QString(), QStringLiteral("httpStop"), &relay_,
                         SLOT(start()))) {
            systemLog("video stop notification unavailable (cannot watch httpStop)");
            return false;
        }
        return true;
    }

private:
    Stop stop_;
    QTimer relay_;
};

}  // namespace

std::unique_ptr<HttpStopNotifier> makeDbusHttpStopNotifier() { return std::make_unique<DbusHttpStopNotifier>(); }

}  // namespace zev::platform
