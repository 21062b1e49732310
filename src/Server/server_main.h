// The screen server's entry points called by the session.
#pragma once

#include <functional>

#include <cstdint>
#include <string>

namespace zev::server {

struct ServerState;

// Starts the screen-server thread for the life of the process. Returns false
// when the thread could not be created.
bool startServerThread(ServerState& s);

// Opens the reverse connection to the gateway's viewer at address:port on a
// thread of its own (which then serves the viewer) and returns at once.
// `ended`, when given, runs on that thread once the connection is over (or
// could not be made).
void connectReverseClient(ServerState& s, const std::string& address, int port, std::function<void()> ended = {});

// The server's one-time set-up (also run by the server thread); idempotent.
void rfbServerSetup(ServerState& s);
// Ends the server thread's idle loop and waits for it (tests; the process
// itself never stops the server).
void stopServerThread(ServerState& s);
// Connect and input threads still running (tests wait for 0); joins the
// ones that have finished.
int rfbViewerThreadCount(ServerState& s);
// Waits up to `timeoutMs` for every viewer thread to end (joined); true when none is left.
bool rfbWaitViewerThreads(ServerState& s, int timeoutMs);

}  // namespace zev::server
