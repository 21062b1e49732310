// The controller's side of the broadcast window: its buttons, the services
// the window calls, and the presenting operations behind the canvas clicks.
#include <cstdio>

#include "Server/screen_server.h"
#include "controller/ZEVController.h"
#include "controller/controls_by_state.h"
#include "controller/gateway_lists.h"
#include "controller/output_resolution.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

// A window without widgets (a controller made without the application).
class NoBroadcastPort : public BroadcastWindowPort {
public:
    explicit NoBroadcastPort(media::CanvasModel*& canvas) : canvas_(canvas) {}
    void fillCanvas(const std::vector<std::string>& names) override {
        if (canvas_) canvas_->addServers(names, nullptr);
    }
    std::optional<std::string> chooseJpegFile() override { return std::nullopt; }
    void showPreview(const media::Image32&) override {}
    void setFailList(const std::vector<std::string>&) override {}
    platform::PixelRect screenFrame() override { return {}; }
    void showAreaFrame(const platform::PixelRect&) override {}
    platform::PixelRect captureRange() override { return {}; }
    void hideAreaFrame() override {}
    std::optional<std::pair<int, int>> pointer() override { return std::nullopt; }

private:
    media::CanvasModel*& canvas_;
};

// The presenting operations the canvas clicks call. Presenting on the
// session's gateway is the session's; every other selected gateway is an
// extra gateway.
class ControllerCanvasPresenting : public media::CanvasPresenting {
public:
    explicit ControllerCanvasPresenting(ZEVController& c) : c_(c) {}
    std::string sessionGatewayAddress() const override { return c_.session().remoteAddress(); }
    void doPresent() override { c_.performAction("presentButton"); }
    void doPresentStop() override { c_.performAction("presentButton_Stop"); }
    // The video file server answers the gateways presenting with the session.
    int multiLogin(const std::string& address) override {
        const int socket = c_.extraGateways().multiLogin(address);
        c_.video().allowSessionGateways();
        return socket;
    }
    void doBCclose(int socket, const std::string& address) override { c_.extraGateways().doBCclose(socket, address); }
    void multiLogout(int socket) override {
        c_.extraGateways().multiLogout(socket);
        c_.video().allowSessionGateways();
    }

private:
    ZEVController& c_;
};

}  // namespace

void ZEVController::addBroadcastActions() {
    extraViewers_ = screenServerViewers(server_);
    extras_ = std::make_unique<ExtraGatewaySessions>(*session_, *extraViewers_);
    canvasPresenting_ = std::make_unique<ControllerCanvasPresenting>(*this);
    static media::CanvasModel* noPortCanvas = nullptr;
    if (!services_.broadcastPort) services_.broadcastPort = std::make_shared<NoBroadcastPort>(noPortCanvas);

    BroadcastWindowServices s;
    s.sessionState = [] { return sessionState().fsmState.load(); };
    s.alertKey = [this](const std::string& key) { GetMessageTableString(key, true); };
    s.alertText = [this](const std::string& text) {
        ui_.messageAlert(GetMessageTableString("panel_title1", false), text);
    };
    s.startSearch = [this] {
        if (!closing_) gatewaySearch().startSearch(szMyName);
    };
    s.nameList = [] { return gatewayLists().nameList(); };
    s.videoQuality = [this] { resolution_->chooseVideoQuality(); };
    s.setBCMode = [this] { setBCMode(ui_); };
    s.setNormalMode = [this] { setNormalMode(ui_, sessionState(), *sessionHooks_); };
    s.viewerCount = [this] { return server_.statistics().viewers; };
    s.stopPresenting = [this] {
        stopAction();
        // Only a presentation of the session's gateway takes the stop of
        // every gateway; otherwise (paused, or only extra gateways showing
        // the picture) the extra gateways' viewers are stopped here.
        if (sessionState().fromBC.exchange(false)) extras_->stopAllViewers();
    };
    s.setFromBC = [](bool on) { sessionState().fromBC = on; };
    s.endWindowCapture = [this] {
        std::function<void()> h;
        {
            std::lock_guard l(actionsMutex_);
            if (auto it = actions_.find("doCloseWindow_WC"); it != actions_.end()) h = it->second;
        }
        if (h) h();
    };
    s.snapshot = [this](const platform::PixelRect& area, bool addMouse, media::Image32& out) {
        const server::FrameRect got =
                server_.desktopSnapshot({area.x, area.y, area.width, area.height}, addMouse, out.pixels);
        out.width = got.width;
        out.height = got.height;
        return !got.empty();
    };
    s.log = [](const std::string& line) { systemLog("%s", line.c_str()); };
    s.busy = [](bool on) { sessionState().stop998 = on; };
    s.snapshotFile = settings().snapshotFile;
    s.jpegFile = settings().broadcastJpeg;
    broadcast_ = std::make_unique<BroadcastWindow>(ui_, *services_.broadcastPort, *canvasPresenting_, std::move(s),
                                                   media::BroadcastTimings::fromSettings());
    noPortCanvas = &broadcast_->canvas();

    BroadcastWindow& w = *broadcast_;
    actions_["show_broadcast"] = [&w] { w.doShowBroadCastView(); };
    actions_["closebroadcast"] = [&w] { w.doCloseBroadcast(); };
    actions_["selected_device"] = [&w] { w.doSelectDevices(); };
    actions_["sendDesk"] = [&w] { w.doSendDesk(); };
    actions_["sendFile"] = [&w] { w.doSendFile(); };
    actions_["releaseBroadcast"] = [&w] { w.doReleaseBroadcast(); };
    actions_["retryRelease"] = [&w] { w.doReleaseBroadcast(); };
    actions_["doBroadcast"] = [&w] { w.doBroadcast(); };
    actions_["doCloseChkDlg"] = [&w] { w.doCloseChkDlg(); };
    actions_["doCloseFailDlg"] = [&w] { w.doCloseFailDlg(); };
    actions_["doCloseReleaseOK"] = [&w] { w.doCloseReleaseOK(); };
    // The two selection buttons mark every gateway or none (no login or logout).
    actions_["select_all"] = [&w] {
        w.doSelectAll();
        w.canvas().selectAll();
    };
    actions_["cancel_all"] = [&w] {
        w.doCancelAll();
        w.canvas().deselectAll();
    };
}

}  // namespace zev::controller
