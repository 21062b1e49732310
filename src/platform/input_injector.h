// Posting remote keyboard and pointer events into the local desktop. The
// screen server talks to this interface only; the X11 backend lives in
// platform/linux, a recording one for tests in platform/memory.
#pragma once

#include <cstdint>
#include <memory>

namespace zev::platform {

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Presses (down) or releases the key that carries X key symbol `keysym`.
    virtual bool key(uint32_t keysym, bool down) = 0;
    // Moves the pointer to (x, y) in root-window coordinates.
    virtual bool movePointer(int x, int y) = 0;
    // Presses or releases X button `button` (1 left, 2 middle, 3 right, 4/5 wheel).
    virtual bool button(int button, bool down) = 0;
};

}  // namespace zev::platform
