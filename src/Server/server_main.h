// The screen server's entry points called by the session.
#pragma once

#include <cstdint>
#include <string>

namespace zev::server {

// Starts the screen-server thread for the life of the process. Returns false
// when the thread could not be created.
bool startServerThread();

// Opens the reverse connection to the gateway's viewer at address:port.
void connectReverseClient(const std::string& address, int port);

}  // namespace zev::server
