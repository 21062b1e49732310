// Input injector that records every event, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace zev::platform {

class MemoryInputInjector : public InputInjector {
public:
    struct Event {
        enum Kind { Key, Move, Button } kind;
        uint32_t code;  // key symbol (Key) or button number (Button)
        bool down;
        int x, y;  // Move only
        bool operator==(const Event&) const = default;
    };

    bool key(uint32_t keysym, bool down) override;
    bool movePointer(int x, int y) override;
    bool button(int button, bool down) override;

    // Every event so far, oldest first.
    std::vector<Event> events() const;
    // Forgets the recorded events.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace zev::platform
