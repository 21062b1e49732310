#include "controller/session_hooks.h"

#include "platform/system_log.h"

namespace zev::controller {

bool NoDisplayModeSwitcher::switchTo(int width, int height) {
    systemLog("no display-mode service: the display keeps its mode (asked for %dx%d)", width, height);
    return true;
}
void NoDisplayModeSwitcher::restoreSaved() {}

}  // namespace zev::controller
