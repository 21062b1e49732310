// Where the screen server's log text goes. The server writes to the sink it
// was built with; the log file backend is Server/rfb_log.h's, an in-memory
// one for tests is in platform/memory.
#pragma once

#include <string_view>

namespace zev::platform {

class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends `text` exactly as given (no time stamp, no newline added), whole:
    // texts appended from different threads never interleave.
    virtual void append(std::string_view text) = 0;
};

}  // namespace zev::platform
