#include "platform/memory/memory_log_sink.h"

namespace zev::platform {

void MemoryLogSink::append(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text);
}

std::string MemoryLogSink::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void MemoryLogSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

}  // namespace zev::platform
