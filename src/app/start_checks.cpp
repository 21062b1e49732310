#include "app/start_checks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system_log.h"

namespace zev::app {

std::string xDisplayProblem(const char* display) {
    const std::string name = display ? display : "";
    if (name.empty())
        return "KTR-810 needs an X11 desktop session: DISPLAY is not set, so there is no X display to open.";
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (!failed) return "";
    return "KTR-810 needs an X11 desktop session: the X display DISPLAY=" + name + " can't be opened.";
}

std::string provideRuntimeDir(const std::string& base) {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return "";
    const std::string dir = base + "/zev-runtime-" + std::to_string(getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        systemLog("XDG_RUNTIME_DIR is not set and %s can't be made; Qt uses its own", dir.c_str());
        return "";
    }
    // Only a folder of our own that nobody else can enter.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
        systemLog("XDG_RUNTIME_DIR is not set and %s is not private; Qt uses its own", dir.c_str());
        return "";
    }
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    systemLog("XDG_RUNTIME_DIR is not set; using %s", dir.c_str());
    return dir;
}

}  // namespace zev::app
