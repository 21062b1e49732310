// Tells the program that another process of this user asked it to stop the
// video being served (the "httpStop" notification of the object "httpd").
// Nothing of this program posts it; a script or a helper of the desktop may.
#pragma once

#include <functional>

namespace zev::platform {

class HttpStopNotifier {
public:
    // Called on the main thread for each request to stop.
    using Stop = std::function<void()>;

    virtual ~HttpStopNotifier() = default;
    // Starts listening; false when the notification service is unavailable.
    virtual bool start(Stop stop) = 0;
};

}  // namespace zev::platform
