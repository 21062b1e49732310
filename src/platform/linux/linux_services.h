// Installs the Linux backends of the input-injection and power services for
// the whole process (the application calls this once at start).
#pragma once

#include <string>

namespace zev::platform {

// XTest injection and logind/X11 power management on `display` ("" = $DISPLAY).
// A backend that cannot reach its service is still installed only when it works.
void installLinuxServices(const std::string& display = "");

}  // namespace zev::platform
