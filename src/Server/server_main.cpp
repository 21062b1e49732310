#include "Server/server_main.h"

#include "platform/system_log.h"

namespace zev::server {

bool startServerThread() {
    systemLog("screen server: not built yet");
    return true;
}

void connectReverseClient(const std::string& address, int port) {
    systemLog("screen server: not built yet (reverse connection to %s:%d)", address.c_str(), port);
}

}  // namespace zev::server
