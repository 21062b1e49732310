// Builds the Linux backends of the screen server's services: input
// injection, power management and screen capture (the application builds
// them once at start and hands them to its screen server).
#pragma once

#include <string>

#include "platform/server_services.h"

namespace zev::platform {

// XTest injection, logind/X11 power management and the capture services
// (MIT-SHM read-back, XFixes pointer, EWMH window list, RandR display) on
// `display` ("" = $DISPLAY). A backend that cannot reach its service is
// left out (null).
ServerServices makeLinuxServices(const std::string& display = "");

}  // namespace zev::platform
