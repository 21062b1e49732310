// The reverse connection to the gateway's viewer and the two socket helpers
// through which every byte of the RFB stream passes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/log_sink.h"

namespace zev::server {

class rfbClientRec;
struct ServerSettings;

// Connects to host:port (dotted IPv4, port 1-65535) from the settings'
// bindAddr within their connectTimeoutMs, and marks how much the socket may
// leave unsent (their viewerUnsentBytes). The connected socket, or -1; why
// not is written to `log`.
int rfbConnectToViewer(platform::LogSink& log, const ServerSettings& settings, const std::string& host, int port);

// Reads exactly `length` bytes: 1 done, 0 the peer closed (or the viewer was
// closed), -1 error (errno). Waits as long as the viewer sends nothing.
int ReadExact(rfbClientRec* viewer, void* buffer, size_t length);
// Writes exactly `length` bytes without blocking the caller for longer than
// the server's viewerMaxWaitMs with no progress: 1 written (or the viewer is
// closed), -1 error or time-out (errno ETIMEDOUT).
int WriteExact(rfbClientRec* viewer, const void* buffer, size_t length);
// Waits until at most the server's viewerUnsentBytes of what was written to
// the viewer have not yet left for the network (at most timeoutMs). True when
// they left (or the viewer is closed), false on time-out.
bool WaitSent(rfbClientRec* viewer, int timeoutMs);

}  // namespace zev::server
