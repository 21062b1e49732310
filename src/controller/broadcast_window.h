// The broadcast window's actions: picking gateways on the canvas, taking a
// desktop snapshot or choosing a JPEG file, confirming, fitting and
// compressing the image, sending it to the selected gateways, releasing it
// and listing the gateways that did not confirm the release. The actions run
// on the UI thread; every wait of the broadcast (the run's reply window, its
// resends, the release window) runs on a thread of its own, and its outcome
// comes back to the UI thread through `post`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/ui_port.h"
#include "media/canvas_model.h"
#include "media/image_broadcaster.h"
#include "media/jpeg_tiff.h"
#include "platform/pixel_rect.h"

namespace zev::controller {

// The widget side the window needs beyond the UI port.
class BroadcastWindowPort {
public:
    virtual ~BroadcastWindowPort() = default;
    // Fills the canvas from "name\naddress" entries (with the gateway icon).
    virtual void fillCanvas(const std::vector<std::string>& nameList) = 0;
    // The open panel: one .jpg/.jpeg file from the home folder; nothing when cancelled.
    virtual std::optional<std::string> chooseJpegFile() = 0;
    // Puts the picture, fitted into 320 x 240, into the confirmation window.
    virtual void showPreview(const media::Image32& image) = 0;
    // The failure table's rows: each gateway's name and address.
    virtual void setFailList(const std::vector<media::BroadcastTarget>& rows) = 0;
    // The main screen's frame.
    virtual platform::PixelRect screenFrame() = 0;
    // Shows the area frame with the area inside its red line at `area`; the
    // area inside the red line now (top-left origin).
    virtual void showAreaFrame(const platform::PixelRect& area) = 0;
    virtual platform::PixelRect captureRange() = 0;
    virtual void hideAreaFrame() = 0;
    // The pointer's position (top-left origin), when known.
    virtual std::optional<std::pair<int, int>> pointer() = 0;
};

// What the window calls in the rest of the client.
struct BroadcastWindowServices {
    std::function<int()> sessionState;                       // fsmState
    std::function<void(const std::string& key)> alertKey;    // message-table alert
    std::function<void(const std::string& text)> alertText;  // an alert with our own text
    std::function<void()> startSearch;                       // a gateway search on its own thread
    std::function<std::vector<std::string>()> nameList;      // the last search's "name\naddress" entries
    std::function<void()> videoQuality;                      // the video quality preset
    std::function<void()> setBCMode;                         // presenting controls off
    std::function<void()> setNormalMode;                     // controls back, presentation quality
    std::function<int()> viewerCount;                        // viewers of the screen server
    std::function<void()> stopPresenting;                    // with fromBC set
    std::function<void(bool)> setFromBC;
    std::function<void()> endWindowCapture;  // ends window capture and picking
    // Reads `area` of the desktop (top-left origin), top-down, with the pointer when asked.
    std::function<bool(const platform::PixelRect& area, bool addMouse, media::Image32& out)> snapshot;
    std::function<void(const std::string&)> log;
    std::function<void(bool)> busy;  // a run or release in progress (no keep-alive meanwhile)
    // Runs a task on the UI thread later; without it the release waits on the caller's thread.
    std::function<void(std::function<void()>)> post;
    std::function<bool()> canPost;  // false: `post` would not reach the UI thread
    // The fitted frame and JPEG file paths (settings by default).
    std::string snapshotFile, jpegFile;
};

class BroadcastWindow {
public:
    BroadcastWindow(UiPort& ui, BroadcastWindowPort& port, media::CanvasPresenting& presenting,
                    BroadcastWindowServices services, media::BroadcastTimings timings);
    ~BroadcastWindow();

    void doShowBroadCastView();
    void doCloseBroadcast();
    void doSelectDevices();
    void doSendDesk();
    void doSendFile();
    void doBroadcast();
    void doCloseChkDlg();
    void doReleaseBroadcast();
    void doCloseFailDlg();
    void doCloseReleaseOK();
    void doSelectAll();
    void doCancelAll();

    // An extra gateway refused the group login: it is deselected and logged
    // out, and the user told which one (UI thread).
    void extraLoginRefused(const std::string& address);
    // What an extra gateway's reader calls on such a refusal (any thread):
    // hands it to the UI thread, also safely once the window has gone; false
    // when nothing reaches the UI thread.
    std::function<bool(const std::string& address)> loginRefusalHandler();

    // 1 when a canvas item is selected.
    int ifSelectDevices() const { return canvas_.anySelected() ? 1 : 0; }

    media::CanvasModel& canvas() { return canvas_; }
    media::ExtraGateways& extraGateways() { return extra_; }
    media::ImageBroadcaster& broadcaster() { return *broadcaster_; }
    const std::vector<media::BroadcastTarget>& bcTargets() const { return bc_ipList_; }
    const std::vector<std::string>& failNameList() const { return fail_nameList_; }
    // The quality the last image was compressed at (0: none sent).
    int lastQuality() const { return lastQuality_; }
    // The picture waiting for confirmation (empty when none).
    const media::Image32& pendingImage() const { return tmp_buffer_; }
    // A release exchange is under way (its outcome not yet shown).
    bool releasing() const { return releasing_; }

    bool isSelectingArea = false, isChecking = false, isBroadcasting = false, failchking = false, fromfile = false,
         selected_mode = false;

private:
    bool busy() const { return isChecking || isBroadcasting || failchking || releasing_; }
    // Why a send can't start now ("" when it can); said to the user.
    std::string sendRefusal() const;
    void refuse(const std::string& why);
    void say(const std::string& line) const;
    void status(const std::string& text);
    // Fills the canvas from the current gateway list.
    void fill();
    // The closing steps, once nothing is pending.
    void closeWindow();
    void runEnded();
    void releaseDone(const media::BroadcastReleaseResult& r);

    UiPort& ui_;
    BroadcastWindowPort& port_;
    media::CanvasPresenting& presenting_;
    BroadcastWindowServices s_;
    media::CanvasModel canvas_;
    media::ExtraGateways extra_;
    std::unique_ptr<media::ImageBroadcaster> broadcaster_;
    media::Image32 tmp_buffer_;                      // the image waiting for confirmation
    std::set<std::string> marks_;                    // gateways kept by the device selection
    std::vector<media::BroadcastTarget> bc_ipList_;  // targets of the image not yet released
    std::vector<std::string> fail_nameList_;
    std::vector<std::string> shownLabels_;  // the canvas's gateways before the device selection filtered them
    platform::PixelRect armedArea_{};       // where the armed area frame was when the window closed
    int lastQuality_ = 0;
    bool releasing_ = false;
    bool closeAfterRelease_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted outcomes check it
    std::thread releaseThread_;
};

// A canvas label "name\naddress" as a broadcast target.
media::BroadcastTarget targetFromLabel(const std::string& label);

}  // namespace zev::controller
