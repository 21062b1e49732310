#include "httpm/httpm_main.h"

#include "platform/system_log.h"

namespace zev::httpm {

bool startHttpThread() {
    systemLog("HTTP server: not built yet");
    return true;
}

}  // namespace zev::httpm
