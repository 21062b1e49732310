// Session hooks that do nothing: the base of the tests' fakes, which record
// or forward only the hooks their tests watch.
#pragma once

#include <string>

#include "controller/session_hooks.h"

namespace zev::test {

class NullSessionHooks : public controller::SessionHooks {
public:
    bool setOutputResolution(int, int) override { return false; }
    void setResolutionChange(bool) override {}
    void connectReverseClient(const std::string&, int) override {}
    void rfbCloseAllClients() override {}
    void setImageAndToolTipForbutton(bool, bool) override {}
    void doCloseState() override {}
    void doCloseStateFromBC() override {}
    void doVncPresentModeChange(const std::string&) override {}
    void doCloseVideoDialog() override {}
    void doStopVideo() override {}
    bool startPlayTimePoller() override { return true; }
    void videoStopped() override {}
    void playTimeAnswer(int) override {}
    void httpdSetFilename(const std::string&) override {}
    void sessionEnded() override {}
    void loggedIn() override {}
    void stateEntered(int) override {}
    void doResolutionChange(int) override {}
    void doresolutionfail() override {}
    void doChangeQualityPresentation() override {}
    bool isStartAudioCapture() override { return false; }
    void doStartAudioCapture() override {}
    void startSearch() override {}
    void startMenuSearch() override {}
    void terminateApplication() override {}
    void startStateImageTimer() override {}
    void stopStateImageTimer() override {}
    void rfbDimmingShutdown() override {}
};

}  // namespace zev::test
