// The controller the windows talk to: start-up and shutdown, the close
// actions, the reaction to sleep and screen changes, the text tables and
// alerts, and the class-side services of the image buttons and tooltips.
// The work itself lives in the focused classes it owns.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/app_data_store.h"
#include "controller/broadcast_window.h"
#include "controller/capture_selection.h"
#include "controller/extra_gateways.h"
#include "controller/gateway_search.h"
#include "controller/input_switch.h"
#include "controller/output_resolution.h"
#include "controller/present_buttons.h"
#include "controller/request_timeouts.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/single_instance.h"
#include "controller/status_panels.h"
#include "controller/system_sound.h"
#include "controller/text_tables.h"
#include "controller/tooltip_service.h"
#include "controller/ui_port.h"
#include "controller/video_playback.h"
#include "platform/display_modes.h"
#include "platform/http_stop_notifier.h"
#include "platform/sleep_notifier.h"

namespace zev::platform {
class MovieServices;
}

namespace zev::server {
class ScreenServer;
}

namespace zev::controller {

class PlatformDisplayModeSwitcher;

// What the controller calls outside itself; tests replace any of them.
struct ControllerServices {
    std::function<std::string()> hostName;  // default: hostNameString()
    std::string osReleasePath = "/etc/os-release";
    ProcessCounter processCount;                     // default: /proc scan for "KTR-810"
    std::function<bool()> startServerThread;         // default: the screen server's start()
    std::function<bool()> startHttpThread;           // default: httpm::startHttpThread
    std::function<void()> quit;                      // asks the application to terminate
    std::function<int()> mainDisplayBitsPerPixel;    // none: never 8
    std::shared_ptr<platform::SleepNotifier> sleep;  // none: no sleep notification
    ToolTipWindowFactory tooltipWindow;
    MouseEventPoster postMouseEvent;
    // Opens the menu carried by pop-up button `menuButton` at control `atControl`.
    std::function<void(const std::string& menuButton, const std::string& atControl)> popUpMenu;
    std::function<void(const std::string& line)> printStdout;  // default: stdout
    // The main display's modes, for the session's display switch; none: the display is never switched.
    std::shared_ptr<platform::DisplayModes> displayModes;
    // The Wi-Fi facts of the status panels; none: never connected.
    std::shared_ptr<platform::WifiInfo> wifi;
    // Opens an address in the desktop's browser; false when it cannot be asked to.
    std::function<bool(const std::string& url)> openUrl;
    // The data store's folder; none: AppDataStore::applicationSupportFolder().
    std::optional<std::string> dataStoreFolder;
    // Movie checks of the video window; none: no file opens as a movie.
    std::shared_ptr<platform::MovieServices> movies;
    // The desktop's button presses, for window picking; none: picking cannot start.
    std::shared_ptr<platform::ClickMonitor> clickMonitor;
    // Makes the area frame and the window outline, given the main display and
    // where the frame reports its area; none: nothing is drawn.
    std::function<std::shared_ptr<CaptureWindows>(std::function<platform::PixelRect()> display,
                                                  std::function<void(const platform::PixelRect&)> areaChanged)>
            captureWindows;
    // The broadcast window's widgets (canvas, open panel, previews); none: a port that shows nothing.
    std::shared_ptr<BroadcastWindowPort> broadcastPort;
    // Records the computer's sound for the gateway; none: the sound cannot be sent.
    std::shared_ptr<platform::AudioCapture> audioCapture;
    // Another process's request to stop the served video; none: not listened for.
    std::shared_ptr<platform::HttpStopNotifier> httpStop;
};

// The controller's seams: what its actions and system events call. Each
// defaults to the work that does it (the Session, the gateway search, the
// display switch, the session hooks' owners). Tests replace any of them to
// watch the controller alone.
struct ControllerHooks {
    std::function<void()> configureCanvas;  // gateway canvas of the broadcast window
    std::function<void()> setButtons;       // controls for the current state
    std::function<void()> doSearch;         // first search and the search button
    std::function<void()> cancelSearch;     // cancels a running search thread
    std::function<void()> doLogin;
    std::function<void()> doLogout;  // runs on the main thread
    std::function<void()> doCloseVideoDialog;
    std::function<void()> startVideoLogoutThread;  // terminates when doExitCloseMessage_flag is 1
    std::function<void()> stopStateImageTimer;     // `time_GetStateForImage`
    std::function<void()> serverListChanged;
    std::function<void()> userNameChanged;
    std::function<void()> changeButtonState;
    std::function<void()> doPresentMenu;          // present window's menu button
    std::function<void()> doVideoMenu;            // video window's menu button
    std::function<void()> switchToProjectorSize;  // `askForResolutionChange` to the projector size
    std::function<void()> redrawCaptureFrame;     // `VCDlg`
    std::function<void()> restorePowerSettings;   // the screen server's saved sleep delays
};

class ZEVController {
public:
    // `init`: reads the host name and sets the session to state 1. Signals are the
    // application's (SignalTrap), as they need the main thread running.
    ZEVController(UiPort& ui, server::ScreenServer& server, ControllerServices services = {},
                  ControllerHooks hooks = {}, TextTables::Loader texts = TextTables::resourceLoader());
    ~ZEVController();
    ZEVController(const ZEVController&) = delete;
    ZEVController& operator=(const ZEVController&) = delete;

    // Interface loaded: controls, observers, first search, single-instance check.
    void interfaceLoaded();
    // Launch finished: tooltip window, screen server and HTTP server threads.
    void applicationDidFinishLaunching();
    // Starts the screen-server thread; a failure is only logged.
    void startServer();
    // Starts the HTTP-server thread (it logs its own failure; choosing Play
    // video... then says why no video can play) and listens for another
    // process's request to stop the video.
    void startHTTP();
    // That request: the video stops.
    void httpdStopStream();
    // The screen configuration changed.
    void applicationDidChangeScreenParameters();
    // The computer is about to sleep.
    void systemWillSleep();
    // The application is terminating, whatever the path.
    void applicationWillTerminate();
    // The X display went away: the session and the extra gateways are logged
    // out where their connections still stand, and the viewers closed. Runs
    // on the main thread without the event loop (the process ends next).
    void endForLostDisplay();
    // A trapped signal, on the main thread: logs it and asks the application to terminate.
    void terminateOnSignal(int signal);

    // Asks the quit question; true only for "Yes". Suppresses a later "error_s2" either way.
    bool checkWillCloseWindow();
    void loginDlgClose();
    void presentDlgClose();
    void videoDlgClose();
    void loadingDlgClose() {}  // the loading window cannot be closed
    // A window's close button, by window object name.
    void windowCloseRequested(const std::string& window);

    // A button or menu item was used, by object name.
    void performAction(const std::string& control);
    // Lets session code take over an action.
    void setActionHandler(const std::string& control, std::function<void()> handler);

    // Host name without a trailing ".local".
    std::string hostNameString() const;
    // Reads the distribution name and version (os-release).
    void readOsVersion();
    // Runs the single-instance check; true when it asked the application to quit.
    bool checkSingleInstance();

    // Text of `key` in the "tooltip" table (the key when missing).
    std::string GetToolTipTableString(const std::string& key) const;
    // Text of `key` in the "message" table; with `show` it is shown as a message alert
    // instead (the caller waits) and "" is returned. Any thread.
    std::string GetMessageTableString(const std::string& key, bool show);
    // Question alert, "Yes" (default) and "No"; true only for "Yes". Any thread.
    bool askQuestion(const std::string& titleKey, const std::string& textKey);
    // Tooltips and the full-screen button's image for `current_mode`. Any thread.
    void setImageAndToolTipForbutton(bool presenting, bool paused);

    // Class-side services: the current controller's, for callers without a reference.
    static ZEVController* current();
    static void showToolTip(const std::string& text);
    static bool informTooltipClose(int index);
    static void returnPoint(int tag, double x, double y);
    static int returnButton(int tag, const std::string& text);
    static int returnPresentMode();
    static int returndopresent_pause_flag();
    static int returndopresentbutton_flag();
    static int returndopresent_stop_flag();

    UiPort& ui() { return ui_; }
    SessionState& state() { return sessionState(); }
    PresentButtons& presentButtons() { return buttons_; }
    ToolTipService& tooltips() { return tooltips_; }
    const TextTables& texts() const { return texts_; }
    ControllerHooks& hooks() { return hooks_; }
    // The session with the main gateway: login, control connection, state machine, logout.
    Session& session() { return *session_; }
    // Video playback through the gateway.
    VideoPlayback& video() { return *video_; }
    // What the controller provides to the session.
    SessionHooks& sessionHooks() { return *sessionHooks_; }
    // Output resolution and quality presets.
    OutputResolution& outputResolution() { return *resolution_; }
    // Projector input switching.
    InputSwitch& inputSwitch() { return *input_; }
    // What part of the screen is presented.
    CaptureSelection& captureSelection() { return *capture_; }
    // The gateway search (created on first use, with the system name read at start-up).
    GatewaySearch& gatewaySearch();
    // The status and about sheets, the signal buttons' images and the gateway's web page.
    StatusPanels& statusPanels() { return *panels_; }
    // The application data store.
    AppDataStore& dataStore() { return *store_; }
    // The quit check of every way out: true to terminate now, false to keep running.
    bool applicationShouldTerminate();
    // The broadcast window and what its canvas clicks call.
    BroadcastWindow& broadcastWindow() { return *broadcast_; }
    media::CanvasPresenting& canvasPresenting() { return *canvasPresenting_; }
    // The computer's sound sent to the gateway.
    SystemSound& systemSound() { return *sound_; }
    // The extra gateways presented to from the canvas.
    ExtraGatewaySessions& extraGateways() { return *extras_; }

    // Start-up fields.
    std::string hostName, szOSName, szOSVersionName, szMyName;
    std::string versionString_name, versionString_version;
    int displayID = 0;  // the main display
    std::vector<std::string> fail_nameList;
    // Process-wide copy of the version text.
    static std::string versionString_returnValue();

private:
    class OwnSessionHooks;

    void quit();
    void fillDefaults();
    // The status panels over the session's facts, and the data store.
    void makePanelsAndStore();
    // Wires the buttons and menu items to the session.
    void addSessionActions();
    // Wires the video window's controls to the video playback.
    void addVideoActions();
    // Creates the broadcast window and wires its buttons (broadcast_actions.cpp).
    void addBroadcastActions();
    // The output-resolution and quality items.
    void addResolutionActions();
    // The projector-input items and the windows' minimise items.
    void addInputActions();
    // The capture selection: area frame and window picking.
    void makeCaptureSelection();
    // Starts a search right after a logout (no preparation of the login window).
    void searchAfterLogout();
    // The menu's search: one second later, login window prepared.
    void menuSearch();
    // Present action (0 full screen, 1..4 a quarter) and stop.
    void presentAction(int mode);
    void stopAction();

    UiPort& ui_;
    server::ScreenServer& server_;
    ControllerServices services_;
    ControllerHooks hooks_;
    TextTables texts_;
    PresentButtons buttons_;
    ToolTipService tooltips_;
    std::mutex actionsMutex_;
    std::map<std::string, std::function<void()>> actions_;
    std::unique_ptr<GatewaySearch> search_;
    std::atomic<bool> closing_{false};      // being destroyed: no new search, no search result
    std::atomic<unsigned> httpOffPort_{0};  // the port the video file server could not start on (0: it runs)
    // Declared after the search: the session (and its threads) go first.
    std::unique_ptr<SessionHooks> sessionHooks_;
    std::unique_ptr<DisplayModeSwitcher> display_;
    PlatformDisplayModeSwitcher* platformDisplay_ = nullptr;  // display_ over the platform service
    std::unique_ptr<Session> session_;
    std::unique_ptr<VideoPlayback> video_;  // declared after the session: it goes first
    std::unique_ptr<OutputResolution> resolution_;
    std::unique_ptr<InputSwitch> input_;
    std::unique_ptr<RequestTimeouts> timeouts_;
    std::unique_ptr<StatusPanels> panels_;
    std::unique_ptr<AppDataStore> store_;
    std::unique_ptr<CaptureSelection> capture_;
    std::unique_ptr<SystemSound> sound_;
    std::unique_ptr<ExtraViewers> extraViewers_;
    std::unique_ptr<ExtraGatewaySessions> extras_;  // before the session goes: its readers use it
    std::unique_ptr<media::CanvasPresenting> canvasPresenting_;
    std::unique_ptr<BroadcastWindow> broadcast_;  // first to go: its run may still be sending
};

}  // namespace zev::controller
