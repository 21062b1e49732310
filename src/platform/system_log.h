// Progress lines for the system log (journald through syslog(3)); the screen
// server's own log file is separate (Server/rfb_log.h).
#pragma once

namespace zev {

// printf-style line at LOG_INFO under the ident "KTR-810".
void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zev
