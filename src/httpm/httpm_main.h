// The HTTP file server that serves the chosen video to the gateway.
#pragma once

namespace zev::httpm {

// Starts the HTTP-server thread on the configured port. Returns false when the
// thread could not be created.
bool startHttpThread();

}  // namespace zev::httpm
