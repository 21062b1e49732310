// The status and about sheets of the present and video windows, the signal
// images of their signal buttons (refreshed by the status-image timer while
// logged in), and the gateway's web page. The Wi-Fi facts are read on a
// thread of their own, so the user interface never waits for them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display_modes.h"
#include "platform/wifi_info.h"

class QTimer;

namespace zev::controller {

class UiPort;
struct SessionState;

// The application's version, from the build.
std::string getVersion();
// The version of the control protocol the client speaks.
std::string getProtocolVersion();

// The Wi-Fi query's result as the panels show it.
struct WifiQueryResult {
    bool connected = false;  // on the gateway's network, with a known level
    int levelDbm = 0;
    std::string network;  // the network's name
    std::string speed;    // the link rate ("54 MB"; "--" when not known)
};

// Reads `facts` against the gateway's network name `idss` (the whole name).
WifiQueryResult interpretWifi(const platform::WifiFacts& facts, const std::string& idss);
// Percent of a signal level: (dBm x 100 + 15000) / 150, truncated toward zero.
int signalPercent(int levelDbm);
// The sheets' signal image for a percent: "signal_strength_1" to "_4" for 0..99, else "signal_strength_0".
std::string signalImage(int percent);
// The rate text of a link rate: "54 MB", "866.7 MB".
std::string rateText(double mbps);

// Images of the two windows' signal buttons.
struct SignalButtonImages {
    std::string present, presentPressed, video, videoPressed;
};
// For a percent (none: not connected).
SignalButtonImages signalButtonImages(std::optional<int> percent);

class StatusPanels {
public:
    enum class Sheet { About, SignalStatus, SystemStatus, WifiStatus, DisplayDeviceName };
    enum class On { PresentWindow, VideoWindow };

    // What the panels show, read when a sheet opens.
    struct Sources {
        std::function<std::string()> myIP;            // szMyIP
        std::function<std::string()> gatewayName;     // szIDSS
        std::function<std::string()> gatewayAddress;  // szRemoteIP
        std::function<std::string()> osName, osVersion;
        std::function<std::string(const std::string& key)> tooltipText;  // "CONNECT", "DISCONNECT"
        std::function<void(const std::string& key)> messageAlert;        // "error_s3"
    };
    struct Services {
        std::shared_ptr<platform::WifiInfo> wifi;              // none: never connected
        std::shared_ptr<platform::DisplayModes> displayModes;  // none: size unknown
        std::function<bool(const std::string& url)> openUrl;   // none: cannot open
        std::string version = "";                              // the application's version
        std::string protocolVersion = "";
    };

    StatusPanels(UiPort& ui, SessionState& state, Sources sources, Services services);
    // Waits for a Wi-Fi read that is still running.
    ~StatusPanels();
    StatusPanels(const StatusPanels&) = delete;
    StatusPanels& operator=(const StatusPanels&) = delete;

    // Opens `sheet` on a window and fills it (the Wi-Fi part when the facts arrive).
    void open(Sheet sheet, On on);
    // Ends `sheet`.
    void close(Sheet sheet);
    // Refreshes the images of the two signal buttons, unless a sheet is open.
    void statuschangeImage();
    // Opens the gateway's web page in the desktop's browser; "error_s3" when it cannot.
    void doopenURL();
    // http://<gateway address>/aaa.asp
    std::string gatewayPageUrl() const;

    // The status-image timer `time_GetStateForImage`: refreshes the button images
    // now and then every interval. Any thread.
    void startStateImageTimer();
    void stopStateImageTimer();
    bool stateImageTimerRunning() const;

    // Object names of a sheet's panel, of its open actions and of its close action.
    static const char* panelName(Sheet sheet);
    static const char* openAction(Sheet sheet, On on);
    static const char* closeAction(Sheet sheet);
    static const std::vector<Sheet>& sheets();
    // The sheet whose panel is `panel`, if any.
    static std::optional<Sheet> sheetOfPanel(const std::string& panel);

    // True when no Wi-Fi read is running or handing its answer over (tests).
    bool idle() const;

private:
    struct Shared;
    // Reads the Wi-Fi facts on a thread; `done` runs on the main thread.
    void queryWifi(std::function<void(const WifiQueryResult&)> done);
    void fillWifi(Sheet sheet, const WifiQueryResult& r);
    std::string osLine() const;
    std::string resolutionLine() const;

    UiPort& ui_;
    SessionState& state_;
    Sources sources_;
    Services services_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QTimer> timer_;
    // Per sheet, counts openings and closings: a late answer fills only the opening it belongs to.
    std::atomic<int> openCount_[5] = {};
};

}  // namespace zev::controller
