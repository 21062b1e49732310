#include "platform/system_log.h"

#include <syslog.h>

#include <cstdarg>
#include <mutex>

namespace zev {

void systemLog(const char* format, ...) {
    static std::once_flag once;
    std::call_once(once, [] { openlog("KTR-810", LOG_PID, LOG_USER); });
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_INFO, format, ap);
    va_end(ap);
}

}  // namespace zev
