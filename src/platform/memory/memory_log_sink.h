// A log kept in memory, for tests: what a server logged, readable at once.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/log_sink.h"

namespace zev::platform {

class MemoryLogSink : public LogSink {
public:
    void append(std::string_view text) override;
    // Everything appended so far.
    std::string text() const;
    // Forgets what was appended so far.
    void clear();

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace zev::platform
