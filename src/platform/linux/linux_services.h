// Installs the Linux backends of the input-injection, power and screen-capture
// services for the whole process (the application calls this once at start).
#pragma once

#include <string>

namespace zev::platform {

// XTest injection, logind/X11 power management and the capture services
// (MIT-SHM read-back, XFixes pointer, EWMH window list, RandR display) on
// `display` ("" = $DISPLAY). A backend that cannot reach its service is
// installed only when it works.
void installLinuxServices(const std::string& display = "");

}  // namespace zev::platform
