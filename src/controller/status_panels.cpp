#include "controller/status_panels.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/settings.h"

namespace zev::controller {
namespace {

using Sheet = StatusPanels::Sheet;
using On = StatusPanels::On;

struct SheetNames {
    Sheet sheet;
    const char* panel;
    const char* onPresent;
    const char* onVideo;
    const char* close;
};

constexpr SheetNames kSheets[] = {
        {Sheet::About, "aboutPanel", "dopresentabout", "dovedioabout", "docloseabout"},
        {Sheet::SignalStatus, "signalstatusPanel", "dopresentsignalstatus", "dovideosignalstatus",
         "doclosesignalstatus"},
        {Sheet::SystemStatus, "system_IP_statusPanel", "dopresentsystem_IP_status", "dovideosystem_IP_status",
         "doclosesystem_IP_status"},
        {Sheet::WifiStatus, "menusignalstatus_Panel", "dopresentmenusignalstatus", "dovideomenusignalstatus",
         "domenuclosesignalstatus"},
        {Sheet::DisplayDeviceName, "menudisplaydevicename_Panel", "dopresentmenudisplaydevicename",
         "dovideomenudisplaydevicename", "domenuclosedisplaydevicename"},
};

const SheetNames& names(Sheet s) { return kSheets[static_cast<int>(s)]; }

// The Wi-Fi fields of the two sheets that show the Wi-Fi part.
struct WifiFields {
    const char* state;
    const char* network;
    const char* speed;
    const char* image;  // "" when the sheet has no signal image
};
WifiFields wifiFields(Sheet s) {
    if (s == Sheet::SignalStatus)
        return {"airportconnectState", "airportconnectNetwork", "airportconnectSpeed", "statusPanelimage2"};
    return {"airportconnectState1", "airportconnectNetwork1", "airportconnectSpeed1", ""};
}

std::string call(const std::function<std::string()>& f) { return f ? f() : std::string(); }

}  // namespace

#ifndef ZEV_APP_VERSION
#define ZEV_APP_VERSION "unknown"
#endif

std::string getVersion() { return ZEV_APP_VERSION; }
// The control messages of this client have had one form since the first gateways.
std::string getProtocolVersion() { return "1.0"; }

// ---- the Wi-Fi query's reading

WifiQueryResult interpretWifi(const platform::WifiFacts& facts, const std::string& idss) {
    WifiQueryResult r;
    r.network = "--";
    r.speed = "--";
    // Connected only to the gateway's own network, compared as a whole name,
    // and only with a level to show; anything short of that is "not connected".
    if (facts.radio != platform::WifiFacts::Radio::On || facts.ssid.empty() || facts.ssid != idss || !facts.levelDbm)
        return r;
    r.connected = true;
    r.levelDbm = *facts.levelDbm;
    r.network = facts.ssid;
    if (facts.rateMbps && std::isfinite(*facts.rateMbps) && *facts.rateMbps >= 0) r.speed = rateText(*facts.rateMbps);
    return r;
}

int signalPercent(int levelDbm) {
    const int v = std::clamp(levelDbm, -100000, 100000);  // no overflow below
    return (v * 100 + 15000) / 150;
}

std::string signalImage(int percent) {
    const int k = percent / 25 + 1;
    if (k >= 1 && k <= 4) return "signal_strength_" + std::to_string(k);
    return "signal_strength_0";
}

std::string rateText(double mbps) {
    char buf[64];
    if (mbps == std::floor(mbps) && mbps < 1e9)
        std::snprintf(buf, sizeof buf, "%.0f MB", mbps);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", mbps);
    return buf;
}

SignalButtonImages signalButtonImages(std::optional<int> percent) {
    // k = 4 is the full signal; the suffix counts bars missing from it.
    static const char* const kSuffix[] = {"_12_4", "_12_3", "_12_2", "_12_1", "_12"};
    int k = 0;
    if (percent) {
        k = *percent / 25 + 1;
        if (k < 1 || k > 4) k = 0;
    }
    const std::string s = kSuffix[k];
    return {"Presentation--off" + s, "Presentation--on" + s, "Video-off" + s, "Video-on" + s};
}

// ---- the panels

struct StatusPanels::Shared {
    std::mutex m;
    std::condition_variable cv;
    bool alive = true;
    bool running = false;
    int delivering = 0;  // answers being handed to their callers
    std::vector<std::function<void(const WifiQueryResult&)>> waiting;
    std::thread worker;
};

StatusPanels::StatusPanels(UiPort& ui, SessionState& state, Sources sources, Services services)
    : ui_(ui),
      state_(state),
      sources_(std::move(sources)),
      services_(std::move(services)),
      shared_(std::make_shared<Shared>()),
      timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { statuschangeImage(); });
}

StatusPanels::~StatusPanels() {
    std::thread worker;
    {
        std::lock_guard l(shared_->m);
        shared_->alive = false;
        worker = std::move(shared_->worker);
    }
    // The read is bounded by the backend's time-out.
    if (worker.joinable()) worker.join();
}

const std::vector<Sheet>& StatusPanels::sheets() {
    static const std::vector<Sheet> all = {Sheet::About, Sheet::SignalStatus, Sheet::SystemStatus, Sheet::WifiStatus,
                                           Sheet::DisplayDeviceName};
    return all;
}

const char* StatusPanels::panelName(Sheet sheet) { return names(sheet).panel; }
const char* StatusPanels::openAction(Sheet sheet, On on) {
    return on == On::PresentWindow ? names(sheet).onPresent : names(sheet).onVideo;
}
const char* StatusPanels::closeAction(Sheet sheet) { return names(sheet).close; }

std::optional<Sheet> StatusPanels::sheetOfPanel(const std::string& panel) {
    for (const auto& n : kSheets)
        if (panel == n.panel) return n.sheet;
    return std::nullopt;
}

std::string StatusPanels::osLine() const { return call(sources_.osName) + " " + call(sources_.osVersion); }

std::string StatusPanels::resolutionLine() const {
    std::optional<platform::DisplayMode> mode;
    if (services_.displayModes) mode = services_.displayModes->currentMode();
    if (!mode) return "--";
    return std::to_string(mode->width) + " X " + std::to_string(mode->height);
}

void StatusPanels::open(Sheet sheet, On on) {
    const int index = static_cast<int>(sheet);
    const int opening = ++openCount_[index];
    state_.statusChangeImage_flag = true;
    const char* panel = panelName(sheet);
    ui_.showSheet(panel, on == On::PresentWindow ? "presentWindow" : "videoWindow");

    switch (sheet) {
    case Sheet::About:
        ui_.setText("APPVersion", "");
        ui_.setText("APPProtocolVersion", "");
        ui_.setText("APPVersion", services_.version);
        ui_.setText("APPProtocolVersion", services_.protocolVersion);
        return;
    case Sheet::SignalStatus:
        for (const char* f : {"signalstatus_IP", "signalstatus_OS", "signalstatus_IDSS", "signalstatus_Resolution"})
            ui_.setText(f, "");
        ui_.setText("signalstatus_IP", call(sources_.myIP));
        ui_.setText("signalstatus_OS", osLine());
        ui_.setText("signalstatus_IDSS", call(sources_.gatewayName));
        ui_.setText("signalstatus_Resolution", resolutionLine());
        break;
    case Sheet::SystemStatus:
        for (const char* f : {"Menusignalstatus_IP", "Menusignalstatus_OS", "Menusignalstatus_Resolution"})
            ui_.setText(f, "");
        ui_.setText("Menusignalstatus_IP", call(sources_.myIP));
        ui_.setText("Menusignalstatus_OS", osLine());
        ui_.setText("Menusignalstatus_Resolution", resolutionLine());
        return;
    case Sheet::WifiStatus:
        break;
    case Sheet::DisplayDeviceName:
        ui_.setText("Menudisplaydevicename_IDSS", "");
        ui_.setText("Menudisplaydevicename_IDSS", call(sources_.gatewayName));
        return;
    }

    // The Wi-Fi part: empty until the facts arrive, then filled once if this
    // opening of the sheet is still showing.
    const WifiFields f = wifiFields(sheet);
    for (const char* field : {f.state, f.network, f.speed}) ui_.setText(field, "");
    queryWifi([this, sheet, index, opening](const WifiQueryResult& r) {
        if (openCount_[index] != opening || !ui_.isWindowVisible(panelName(sheet))) return;
        fillWifi(sheet, r);
    });
}

void StatusPanels::fillWifi(Sheet sheet, const WifiQueryResult& r) {
    const WifiFields f = wifiFields(sheet);
    const auto text = [this](const char* key) {
        return sources_.tooltipText ? sources_.tooltipText(key) : std::string(key);
    };
    const int percent = r.connected ? signalPercent(r.levelDbm) : 100;  // 100: "signal_strength_0"
    if (*f.image) ui_.setImage(f.image, signalImage(percent), "");
    ui_.setText(f.state, text(r.connected ? "CONNECT" : "DISCONNECT"));
    ui_.setText(f.network, r.network);
    ui_.setText(f.speed, r.speed);
}

void StatusPanels::close(Sheet sheet) {
    ++openCount_[static_cast<int>(sheet)];  // an answer still on its way finds the sheet closed
    state_.statusChangeImage_flag = false;
    ui_.hideWindow(panelName(sheet));
}

void StatusPanels::statuschangeImage() {
    if (state_.statusChangeImage_flag) return;
    queryWifi([this](const WifiQueryResult& r) {
        if (state_.statusChangeImage_flag) return;  // a sheet opened meanwhile
        const SignalButtonImages im =
                signalButtonImages(r.connected ? std::optional<int>(signalPercent(r.levelDbm)) : std::nullopt);
        ui_.setImage("signal_present", im.present, im.presentPressed);
        ui_.setImage("signal_video", im.video, im.videoPressed);
    });
}

std::string StatusPanels::gatewayPageUrl() const { return "http://" + call(sources_.gatewayAddress) + "/aaa.asp"; }

void StatusPanels::doopenURL() {
    // The address came from a gateway's search reply: only a plain IPv4
    // address makes the page's address, nothing else reaches the browser.
    const std::string address = call(sources_.gatewayAddress);
    in_addr parsed{};
    const bool valid = inet_pton(AF_INET, address.c_str(), &parsed) == 1;
    if (!valid || !services_.openUrl || !services_.openUrl(gatewayPageUrl())) {
        if (sources_.messageAlert) sources_.messageAlert("error_s3");
    }
}

// ---- the status-image timer

void StatusPanels::startStateImageTimer() {
    QTimer* t = timer_.get();
    QMetaObject::invokeMethod(t, [this, t] {
        t->start(std::max(1, settings().statusImageSeconds) * 1000);
        statuschangeImage();
    });
}

void StatusPanels::stopStateImageTimer() {
    QTimer* t = timer_.get();
    QMetaObject::invokeMethod(t, [t] { t->stop(); });
}

bool StatusPanels::stateImageTimerRunning() const { return timer_->isActive(); }

// ---- the Wi-Fi read

void StatusPanels::queryWifi(std::function<void(const WifiQueryResult&)> done) {
    std::thread finished;
    {
        std::lock_guard l(shared_->m);
        shared_->waiting.push_back(std::move(done));
        if (shared_->running) return;  // the read under way answers this caller too
        shared_->running = true;
        finished = std::move(shared_->worker);
    }
    if (finished.joinable()) finished.join();  // it has handed its answer over

    auto shared = shared_;
    auto wifi = services_.wifi;
    const std::string idss = call(sources_.gatewayName);
    std::thread worker([shared, wifi, idss] {
        const WifiQueryResult r = interpretWifi(wifi ? wifi->read() : platform::WifiFacts{}, idss);
        main_thread::post([shared, r] {
            std::vector<std::function<void(const WifiQueryResult&)>> callbacks;
            {
                std::lock_guard l(shared->m);
                if (!shared->alive) return;
                callbacks.swap(shared->waiting);
                shared->running = false;
                ++shared->delivering;
            }
            for (auto& cb : callbacks) cb(r);
            {
                std::lock_guard l(shared->m);
                --shared->delivering;
            }
            shared->cv.notify_all();
        });
    });
    std::lock_guard l(shared_->m);
    shared_->worker = std::move(worker);
}

bool StatusPanels::idle() const {
    std::lock_guard l(shared_->m);
    return !shared_->running && shared_->delivering == 0;
}

}  // namespace zev::controller
