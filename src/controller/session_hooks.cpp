#include "controller/session_hooks.h"

#include "platform/system_log.h"

namespace zev::controller {
namespace {

void notBuilt(const char* what) { systemLog("%s: not built yet", what); }

}  // namespace

bool NoDisplayModeSwitcher::switchTo(int width, int height) {
    systemLog("no display-mode service: the display keeps its mode (asked for %dx%d)", width, height);
    return true;
}
void NoDisplayModeSwitcher::restoreSaved() {}

bool SessionHooks::setOutputResolution(int, int) {
    notBuilt("setOutputResolution");
    return false;
}
void SessionHooks::setResolutionChange(bool) { notBuilt("setResolutionChange"); }
void SessionHooks::connectReverseClient(const std::string&, int) { notBuilt("connectReverseClient"); }
void SessionHooks::rfbCloseAllClients() { notBuilt("rfbCloseAllClients"); }
void SessionHooks::setImageAndToolTipForbutton(bool, bool) { notBuilt("setImageAndToolTipForbutton"); }
void SessionHooks::doCloseState() { notBuilt("doCloseState"); }
void SessionHooks::doCloseStateFromBC() { notBuilt("doCloseStateFromBC"); }
void SessionHooks::doVncPresentModeChange(const std::string&) { notBuilt("do_vnc_present_mode_change"); }
void SessionHooks::doCloseVideoDialog() { notBuilt("doCloseVideoDialog"); }
void SessionHooks::doStopVideo() { notBuilt("doStopVideo"); }
bool SessionHooks::startPlayTimePoller() {
    notBuilt("play-time poller");
    return true;
}
void SessionHooks::playTimeAnswer(int) { notBuilt("play-time answer"); }
void SessionHooks::httpdSetFilename(const std::string&) { notBuilt("httpd_set_filename"); }
void SessionHooks::doResolutionChange(int) { notBuilt("doResolutionChange"); }
void SessionHooks::doresolutionfail() { notBuilt("doresolutionfail"); }
void SessionHooks::doChangeQualityPresentation() { notBuilt("doChagneQuality_presentation"); }
bool SessionHooks::isStartAudioCapture() { return false; }
void SessionHooks::doStartAudioCapture() { notBuilt("doStartAudioCapture"); }
void SessionHooks::startSearch() { notBuilt("search thread"); }
void SessionHooks::startMenuSearch() { notBuilt("menu search thread"); }
void SessionHooks::terminateApplication() { notBuilt("terminate"); }
void SessionHooks::configureCanvas() { notBuilt("configureCanvas"); }
void SessionHooks::startStateImageTimer() {}
void SessionHooks::stopStateImageTimer() {}
void SessionHooks::rfbDimmingShutdown() { notBuilt("rfbDimmingShutdown"); }

}  // namespace zev::controller
