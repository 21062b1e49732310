// The services the screen capture reads from: the screen's pixels, the pointer,
// the window list (window capture) and the main display's layout. Handed to
// the screen server that uses them (X11 in the program, in-memory in tests).
#pragma once

#include <memory>

#include "platform/cursor_source.h"
#include "platform/display_modes.h"
#include "platform/screen_damage.h"
#include "platform/screen_reader.h"
#include "platform/window_list.h"

namespace zev::platform {

struct CaptureServices {
    std::shared_ptr<ScreenReader> screen;   // null: nothing can be captured
    std::shared_ptr<CursorSource> cursor;   // null: no pointer in the picture
    std::shared_ptr<WindowList> windows;    // null: a chosen window is never found
    std::shared_ptr<DisplayModes> display;  // null: the screen reader's size, 24-bit true colour
    std::shared_ptr<ScreenDamage> damage;   // null: nothing reported, every read is compared
};

}  // namespace zev::platform
