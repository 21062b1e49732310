// What the client checks and prepares before Qt starts: an X11 display it can
// open, and a private runtime folder when the session names none.
#pragma once

#include <string>

namespace zev::app {

// Empty when the X display named by `display` (DISPLAY; null when unset) opens;
// otherwise the one line that tells the user why the client can't start.
std::string xDisplayProblem(const char* display);

// When XDG_RUNTIME_DIR is unset, points it at a folder of this user's own
// (mode 0700) under `base`, so that Qt need not warn; says so once in the
// system log. Returns the folder used ("" when the variable was set already
// or no folder could be had).
std::string provideRuntimeDir(const std::string& base = "/tmp");

}  // namespace zev::app
