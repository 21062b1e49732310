#include "platform/linux/linux_power.h"

#include "platform/linux/x11_connection.h"

#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QVariant>
#include <cstdlib>

namespace zev::platform {

LinuxPowerService::LinuxPowerService(const std::string& display) : x_(std::make_unique<X11Connection>(display)) {
    if (!x_->ok()) return;
    conn_ = x_->get();
    if (x_->hasExtension(&xcb_dpms_id)) {
        xcb_dpms_capable_reply_t* r = xcb_dpms_capable_reply(conn_, xcb_dpms_capable(conn_), nullptr);
        dpms_ = r && r->capable;
        std::free(r);
    }
}

LinuxPowerService::~LinuxPowerService() { releaseSleep(); }

// Asks logind for a blocking "sleep:idle" lock; keeps its descriptor.
bool LinuxPowerService::takeInhibitorLocked() {
    if (inhibitFd_ >= 0) return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QString("sleep:idle") << QString("KTR-810") << QString("Presenting the screen") << QString("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid() || !reply.value().isValid()) return false;
    inhibitFd_ = ::dup(reply.value().fileDescriptor());
    return inhibitFd_ >= 0;
}

bool LinuxPowerService::inhibitSleep() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = true;
    return takeInhibitorLocked();
}

bool LinuxPowerService::releaseSleep() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = false;
    if (inhibitFd_ < 0) return false;
    ::close(inhibitFd_);
    inhibitFd_ = -1;
    return true;
}

bool LinuxPowerService::wakeDisplay() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!conn_) return false;
    xcb_force_screen_saver(conn_, XCB_SCREEN_SAVER_RESET);
    if (dpms_) xcb_dpms_force_level(conn_, XCB_DPMS_DPMS_MODE_ON);
    return xcb_flush(conn_) > 0 && !xcb_connection_has_error(conn_);
}

// logind has no activity call: the inhibitor is what keeps the machine up, so
// the periodic report re-takes it when it was lost (logind restarted, say).
bool LinuxPowerService::reportActivity() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wanted_) return false;
    return takeInhibitorLocked();
}

}  // namespace zev::platform
