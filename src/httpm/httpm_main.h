// The process's HTTP file server: started once when launching has finished,
// it serves the chosen video file to the session's gateways until the
// application ends. No signal handlers of its own: the application's stop
// (SIGINT and SIGTERM among its causes) stops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev::httpm {

class HttpFileServer;

// Starts the HTTP-server thread on the configured port (a port of 0 lets the
// system pick one: tests). Returns false when the thread could not be created
// ("Can not create HTTP thread" is logged) or the port is held by another
// program: that is said once on standard error and the client runs on without
// video playback. An invalid "mongoose.conf" prints why and ends the process
// with status 1.
bool startHttpThread();
// Stops the server and waits for its thread. Safe to call when not started.
void stopHttpThread();
// True once the server listens.
bool httpRunning();
// The port the server listens on (0 while not running).
uint16_t httpPort();

// The file to serve; "" serves nothing (every request then gets 400).
void httpd_set_filename(const std::string& path);
std::string httpd_filename();
// The addresses of the current session's gateways (main and extra); every
// other peer gets 403. Empty: nobody is answered.
void httpd_set_gateways(const std::vector<std::string>& addresses);

// The process's server object (tests).
HttpFileServer& httpServer();

}  // namespace zev::httpm
