// What part of the screen is presented: the whole display, a rectangular area
// marked by the area frame, or one window picked by clicking it (window
// picking) and then confirmed. The choice goes to the screen server's capture
// selection; every change of it makes the capture thread rebuild its geometry.
// Everything here runs on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Server/screen_server.h"
#include "platform/click_monitor.h"
#include "platform/pixel_rect.h"
#include "platform/window_list.h"

namespace zev::controller {

// The window server reports rectangles with the origin at the top left; the
// capture selection keeps them with the origin at the bottom left of the main
// display. This is the one place that turns one into the other.
server::CaptureRect bottomLeftOf(const platform::PixelRect& topLeft, int displayHeight);
platform::PixelRect topLeftOf(const server::CaptureRect& bottomLeft, int displayHeight);

// The area frame (`VCDlg`) and the window outline (`WCDlg`). Rectangles in
// root coordinates, top-left origin. UI thread only.
class CaptureWindows {
public:
    virtual ~CaptureWindows() = default;
    // Places the area frame's window at `frame`, brings it to the front and redraws it.
    virtual void showAreaFrame(const platform::PixelRect& frame) = 0;
    virtual void hideAreaFrame() = 0;
    // Redraws the area frame (its area is reported again).
    virtual void redrawAreaFrame() = 0;
    // Places the outline's window at `frame`.
    virtual void setOutlineFrame(const platform::PixelRect& frame) = 0;
    virtual void showOutline() = 0;
    virtual void hideOutline() = 0;
};

class CaptureSelection {
public:
    struct Services {
        std::shared_ptr<platform::ClickMonitor> clicks;  // none: picking cannot start
        // The desktop's windows; none: the capture services' list.
        std::shared_ptr<platform::WindowList> windows;
        // The main display in root coordinates; none: the capture services' display.
        std::function<std::optional<platform::PixelRect>()> display;
        std::shared_ptr<CaptureWindows> frames;  // none: nothing is drawn
        // Asks "present only the chosen window?"; true for "Yes".
        std::function<bool()> confirmWindow;
        // Tells the user that the desktop's clicks cannot be watched.
        std::function<void()> cannotWatchClicks;
        int ownPid = 0;  // 0: this process
    };

    CaptureSelection(server::ScreenServer& screen, Services services);
    // Stops picking and lets the capture thread's outline calls go.
    ~CaptureSelection();
    CaptureSelection(const CaptureSelection&) = delete;
    CaptureSelection& operator=(const CaptureSelection&) = delete;

    // Toggles area capture; turning it on ends window capture and picking.
    void doSelectAreaCapture();
    // Starts window picking: every primary single click outlines a window.
    void doGetWindowRange_WC();
    // Confirms the outlined window (after the question) and captures it.
    void doChooseWindow_WC();
    // Ends window capture or picking and hides the outline.
    void doCloseWindow_WC();
    // Presents the whole screen: area capture, window capture and picking all
    // end, their frames hidden. Also the end of a session: the next one starts
    // with the whole screen.
    void presentWholeScreen();
    // A press seen while picking.
    void globalMousePress(const platform::Click& click);
    // The area frame's area moved or changed size (top-left origin).
    void areaChanged(const platform::PixelRect& area);
    // The screen changed: the area frame is drawn again and reports its area.
    void screenChanged();

    bool isVideoCapture() const { return isVideoCapture_; }
    bool isGetWindow() const { return isGetWindow_; }
    bool isSetWindow() const { return isSetWindow_; }
    // The window outlined by the last pick (top-left origin), if any since picking started.
    std::optional<platform::WindowInfo> picked() const { return picked_; }
    // The main display (top-left origin); empty when unknown.
    platform::PixelRect mainDisplay() const;

private:
    void stopPicking();
    std::vector<platform::WindowInfo> windows() const;

    server::ScreenServer& screen_;
    Services s_;
    bool isVideoCapture_ = false;
    bool isGetWindow_ = false;
    bool isSetWindow_ = false;
    bool watching_ = false;  // the click monitor runs
    std::optional<platform::WindowInfo> picked_;
    // Lets queued outline calls of the capture thread find out that we are gone.
    std::shared_ptr<CaptureSelection*> self_;
};

}  // namespace zev::controller
