// What the session asks of the rest of the client: the display-mode switch
// for login and logout, and the actions of presenting, video, search, sound
// and the screen server. The controller implements every hook; tests give
// fakes that record or do what they need.
#pragma once

#include <string>

namespace zev::controller {

// Switches the main display for the session and back.
class DisplayModeSwitcher {
public:
    virtual ~DisplayModeSwitcher() = default;
    // Switches to a mode of width x height and keeps the mode it replaces;
    // false when the display has no mode of that size (nothing changed).
    virtual bool switchTo(int width, int height) = 0;
    // Switches back to the mode kept by the last successful switchTo.
    virtual void restoreSaved() = 0;
};

// A switcher for a program without a display-mode service (no X display):
// the display keeps its mode and the session goes on as if it fitted.
class NoDisplayModeSwitcher : public DisplayModeSwitcher {
public:
    bool switchTo(int width, int height) override;
    void restoreSaved() override;
};

class SessionHooks {
public:
    virtual ~SessionHooks() = default;

    // Screen server: the output frame; true when it changed.
    virtual bool setOutputResolution(int width, int height) = 0;
    // Screen server: tells the capture thread the geometry changed.
    virtual void setResolutionChange(bool changed) = 0;
    // Screen server: opens the reverse connection to the gateway's viewer.
    virtual void connectReverseClient(const std::string& address, int port) = 0;
    // Screen server: closes every viewer connection.
    virtual void rfbCloseAllClients() = 0;

    // Present buttons' images and tooltips (idle: false,false; presenting: true,false; paused: false,true).
    virtual void setImageAndToolTipForbutton(bool presenting, bool paused) = 0;
    // Completes a local stop of presenting after 130 was written.
    virtual void doCloseState() = 0;
    // Stops presenting on every gateway of a multi-gateway session.
    virtual void doCloseStateFromBC() = 0;
    // Applies the present mode the gateway now shows ("P", "P1".."P4").
    virtual void doVncPresentModeChange(const std::string& mode) = 0;

    // Video: close the video window, stop the video, start the play-time poller.
    virtual void doCloseVideoDialog() = 0;
    virtual void doStopVideo() = 0;
    virtual bool startPlayTimePoller() = 0;
    // Video: the presentation stopped under a running video: its poller,
    // served file and controls go back to rest without asking the gateway.
    virtual void videoStopped() = 0;
    // Video: a play-time answer of `seconds` while the video plays.
    virtual void playTimeAnswer(int seconds) = 0;
    // HTTP server: the file it serves ("" for none).
    virtual void httpdSetFilename(const std::string& path) = 0;
    // The session went back to the login window: video waits give up.
    virtual void sessionEnded() = 0;
    // The session's gateway accepted the login.
    virtual void loggedIn() = 0;
    // The session entered `state` (a request written, an answer taken): a
    // request left unanswered gives up after its time-out, and a video to be
    // repeated starts once its stop was confirmed.
    virtual void stateEntered(int state) = 0;

    // Output resolution: the gateway's command 290 with width 1024, 800, 1280 or 1400.
    virtual void doResolutionChange(int width) = 0;
    // Output resolution: the failure panel when the display has no mode of the projector size.
    virtual void doresolutionfail() = 0;
    // Output resolution: selects the presentation quality preset.
    virtual void doChangeQualityPresentation() = 0;

    // System sound: whether it is being sent, and the toggle.
    virtual bool isStartAudioCapture() = 0;
    virtual void doStartAudioCapture() = 0;

    // Discovery: a search right away, and the menu's search thread (one second later).
    virtual void startSearch() = 0;
    virtual void startMenuSearch() = 0;
    // Application: terminate after the exit question's logout.
    virtual void terminateApplication() = 0;

    // Controller start-up and shutdown.
    // Starts and stops the status-image timer `time_GetStateForImage`.
    virtual void startStateImageTimer() = 0;
    virtual void stopStateImageTimer() = 0;
    // Sets the screen server's saved sleep delays back.
    virtual void rfbDimmingShutdown() = 0;
};

}  // namespace zev::controller
