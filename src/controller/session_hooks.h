// What the session and the controller ask of the rest of the client: the
// display-mode switch for login and logout, and the actions of presenting,
// video, input switching, search, the gateway canvas and the screen server.
// This is the one place where work not built yet plugs in: each hook's
// default only logs "not built yet"; the controller's implementation
// overrides those that exist.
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
    virtual bool setOutputResolution(int width, int height);
    // Screen server: tells the capture thread the geometry changed.
    virtual void setResolutionChange(bool changed);
    // Screen server: opens the reverse connection to the gateway's viewer.
    virtual void connectReverseClient(const std::string& address, int port);
    // Screen server: closes every viewer connection.
    virtual void rfbCloseAllClients();

    // Present buttons' images and tooltips (idle: false,false; presenting: true,false; paused: false,true).
    virtual void setImageAndToolTipForbutton(bool presenting, bool paused);
    // Completes a local stop of presenting after 130 was written.
    virtual void doCloseState();
    // Stops presenting on every gateway of a multi-gateway session.
    virtual void doCloseStateFromBC();
    // Applies the present mode the gateway now shows ("P", "P1".."P4").
    virtual void doVncPresentModeChange(const std::string& mode);

    // Video: close the video window, stop the video, start the play-time poller.
    virtual void doCloseVideoDialog();
    virtual void doStopVideo();
    virtual bool startPlayTimePoller();
    // Video: the presentation stopped under a running video: its poller,
    // served file and controls go back to rest without asking the gateway.
    virtual void videoStopped() {}
    // Video: a play-time answer of `seconds` while the video plays.
    virtual void playTimeAnswer(int seconds);
    // HTTP server: the file it serves ("" for none).
    virtual void httpdSetFilename(const std::string& path);
    // The session went back to the login window: video waits give up.
    virtual void sessionEnded() {}
    // The session's gateway accepted the login.
    virtual void loggedIn() {}

    // Output resolution: the gateway's command 290 with width 1024, 800, 1280 or 1400.
    virtual void doResolutionChange(int width);
    // Output resolution: the failure panel when the display has no mode of the projector size.
    virtual void doresolutionfail();
    // Output resolution: selects the presentation quality preset.
    virtual void doChangeQualityPresentation();

    // System sound: whether it is being sent, and the toggle.
    virtual bool isStartAudioCapture();
    virtual void doStartAudioCapture();

    // Discovery: a search right away, and the menu's search thread (one second later).
    virtual void startSearch();
    virtual void startMenuSearch();
    // Application: terminate after the exit question's logout.
    virtual void terminateApplication();

    // Controller start-up and shutdown.
    // The broadcast window's gateway canvas.
    virtual void configureCanvas();
    // Starts and stops the status-image timer `time_GetStateForImage`.
    virtual void startStateImageTimer();
    virtual void stopStateImageTimer();
    // Sets the screen server's saved sleep delays back.
    virtual void rfbDimmingShutdown();
};

}  // namespace zev::controller
