// The stop-the-video notification on the user's session D-Bus: the signal
// "httpStop" on the object path "/httpd", of any interface and any sender
// (the session bus is this user's own).
#pragma once

#include <memory>

#include "platform/http_stop_notifier.h"

namespace zev::platform {

// Creates the notifier; create and use it on the main (Qt) thread. Without a
// session bus (DBUS_SESSION_BUS_ADDRESS unset) it starts nothing.
std::unique_ptr<HttpStopNotifier> makeDbusHttpStopNotifier();

}  // namespace zev::platform
