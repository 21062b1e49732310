#include "platform/memory/memory_input_injector.h"

namespace zev::platform {

bool MemoryInputInjector::key(uint32_t keysym, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Event::Key, keysym, down, 0, 0});
    return true;
}

bool MemoryInputInjector::movePointer(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Event::Move, 0, false, x, y});
    return true;
}

bool MemoryInputInjector::button(int button, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Event::Button, static_cast<uint32_t>(button), down, 0, 0});
    return true;
}

std::vector<MemoryInputInjector::Event> MemoryInputInjector::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void MemoryInputInjector::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

}  // namespace zev::platform
