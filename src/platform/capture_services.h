// The services the screen capture reads from: the screen's pixels, the pointer,
// the window list (window capture) and the main display's layout. One set per
// process, installed at start (X11 in the program, in-memory in tests).
#pragma once

#include <memory>
#include <mutex>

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

// Installs the process-wide capture services (an empty set removes them).
void setCaptureServices(CaptureServices services);
// The installed capture services (members null when not installed).
CaptureServices captureServices();
// Held around every use of the capture services: their X11 backends serve one
// thread at a time, and the capture thread and the desktop snapshot share them.
std::mutex& captureServicesMutex();

}  // namespace zev::platform
