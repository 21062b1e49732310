#include "controller/broadcast_window.h"

#include <algorithm>

#include "media/broadcast_image.h"
#include "media/broadcast_protocol.h"

namespace zev::controller {

media::BroadcastTarget targetFromLabel(const std::string& label) {
    const std::string text = label.substr(0, label.find("\x1A\n"));
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return {text, ""};
    return {text.substr(0, nl), media::labelAddress(label)};
}

BroadcastWindow::BroadcastWindow(UiPort& ui, BroadcastWindowPort& port, media::CanvasPresenting& presenting,
                                 BroadcastWindowServices services, media::BroadcastTimings timings)
    : ui_(ui), port_(port), presenting_(presenting), s_(std::move(services)) {
    canvas_.setItemWidth(30);
    canvas_.log = [this](const std::string& l) { say(l); };
    broadcaster_ = std::make_unique<media::ImageBroadcaster>(std::move(timings), s_.log, s_.busy);
}

BroadcastWindow::~BroadcastWindow() = default;

void BroadcastWindow::say(const std::string& line) const {
    if (s_.log) s_.log(line);
}

void BroadcastWindow::fill() { port_.fillCanvas(s_.nameList ? s_.nameList() : std::vector<std::string>{}); }

void BroadcastWindow::doShowBroadCastView() {
    if (!s_.sessionState || s_.sessionState() != 3) {
        if (s_.alertKey) s_.alertKey("warning_s4");
        return;
    }
    extra_ = {};
    doCloseBroadcast();
    if (s_.videoQuality) s_.videoQuality();
    ui_.showWindow("BCDlg");
    if (s_.setBCMode) s_.setBCMode();
    // The canvas takes the gateways of the last search at once; the search
    // started here refreshes the lists for the next fill. Targets come from
    // the items' own labels, so the two never fall out of step.
    const auto names = s_.nameList ? s_.nameList() : std::vector<std::string>{};
    if (s_.startSearch) s_.startSearch();
    ui_.hideWindow("presentWindow");
    port_.fillCanvas(names);
}

void BroadcastWindow::doCloseBroadcast() {
    if (busy()) return;
    canvas_.removeAllitem();
    ui_.hideWindow("BCDlg");
    ui_.showWindow("presentWindow");
    if (s_.viewerCount && s_.viewerCount() > 0) {
        if (s_.setFromBC) s_.setFromBC(true);
        if (s_.stopPresenting) s_.stopPresenting();
    }
    // Extra gateways logged in to but not (yet) showing the picture are
    // logged out too: none outlives the window.
    while (!extra_.bcSock.empty()) {
        presenting_.multiLogout(extra_.bcSock.back());
        extra_.bcSock.pop_back();
        if (!extra_.bc_ip.empty()) extra_.bc_ip.pop_back();
    }
    extra_.bc_ip.clear();
    if (s_.setNormalMode) s_.setNormalMode();
}

void BroadcastWindow::doSelectDevices() {
    const auto items = canvas_.canvasItems();
    if (!selected_mode) {
        selected_mode = true;
        marks_.clear();
        for (const auto& i : items)
            if (i->isSelected()) marks_.insert(i->label());
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (!(*it)->isSelected()) canvas_.removeCanvasItem(*it);
    } else {
        for (const auto& i : items)
            if (!i->isSelected()) marks_.erase(i->label());
        selected_mode = false;
        canvas_.removeAllitem();
        fill();
        for (const auto& i : canvas_.canvasItems())
            if (marks_.count(i->label())) i->setSelected(true);
    }
    canvas_.arrangeByIndex();
    say("selectedDevice\n");
}

void BroadcastWindow::doSendDesk() {
    if (busy()) return;
    say("sendDesk\n");
    if (!ifSelectDevices()) return;
    if (!isSelectingArea) {
        if (s_.endWindowCapture) s_.endWindowCapture();
        isSelectingArea = true;
        const platform::PixelRect screen = port_.screenFrame();
        port_.showAreaFrame({screen.width / 4, screen.height / 4, screen.width / 2, screen.height / 2});
        return;
    }
    isSelectingArea = false;
    isChecking = true;
    const platform::PixelRect area = port_.captureRange();
    say("set: " + std::to_string(area.x) + "," + std::to_string(area.y) + "," + std::to_string(area.width) + "," +
        std::to_string(area.height) + "\n");
    const auto at = port_.pointer();
    const bool addMouse = at && at->first >= area.x && at->first < area.x + area.width && at->second >= area.y &&
                          at->second < area.y + area.height;
    media::Image32 shot;
    if (area.width <= 0 || area.height <= 0 || !s_.snapshot || !s_.snapshot(area, addMouse, shot) ||
        shot.pixels.empty()) {
        say("InitOpenGL False !!\n");
        isChecking = false;
        port_.hideAreaFrame();
        return;
    }
    tmp_buffer_ = std::move(shot);
    media::createTIFFImageFile(s_.snapshotFile, tmp_buffer_.pixels.data(), tmp_buffer_.width, tmp_buffer_.height, 32);
    port_.hideAreaFrame();
    port_.showPreview(tmp_buffer_);
    ui_.showWindow("imageCHKDlg");
}

void BroadcastWindow::doSendFile() {
    if (busy()) return;
    say("sendFile\n");
    if (!ifSelectDevices()) return;
    const auto path = port_.chooseJpegFile();
    if (!path) return;
    const std::size_t dot = path->find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : path->substr(dot + 1);
    if (ext != "jpg" && ext != "JPG") {
        say("not support!!\n");
        return;
    }
    // Decoded now, once: what is confirmed is what is sent, and a damaged
    // file is refused here with its reason.
    media::Image32 image;
    std::string error;
    if (!media::DeCompressFile(*path, image, false, &error)) {
        if (s_.alertText) s_.alertText("The file " + *path + " cannot be read as a JPEG picture (" + error + ").");
        return;
    }
    say(std::to_string(image.width) + " x " + std::to_string(image.height) + "\n");
    tmp_buffer_ = std::move(image);
    port_.showPreview(tmp_buffer_);
    ui_.showWindow("imageCHKDlg");
    fromfile = true;
    isChecking = true;
}

void BroadcastWindow::doBroadcast() {
    if (!isChecking) return;
    isBroadcasting = true;
    isChecking = false;
    if (fromfile)
        media::createTIFFImageFile(s_.snapshotFile, tmp_buffer_.pixels.data(), tmp_buffer_.width, tmp_buffer_.height,
                                   32);
    const std::vector<uint8_t> frame = media::fitIntoFrame(tmp_buffer_);
    media::createTIFFImageFile(s_.snapshotFile, frame.data(), media::kFrameWidth, media::kFrameHeight, 32);
    auto jpeg = media::compressWithin(frame.data(), media::kFrameWidth, media::kFrameHeight);
    tmp_buffer_ = {};
    fromfile = false;
    ui_.hideWindow("imageCHKDlg");
    if (!jpeg) {
        isBroadcasting = false;
        say("compress error\n");
        if (s_.alertText) s_.alertText("The picture cannot be made small enough to broadcast.");
        return;
    }
    lastQuality_ = jpeg->quality;
    std::string error;
    if (!media::writeFileReplacing(s_.jpegFile, jpeg->jpeg.data(), jpeg->jpeg.size(), &error)) say(error + "\n");
    bc_ipList_.clear();
    for (const auto& item : canvas_.canvasItems())
        if (item->isSelected()) bc_ipList_.push_back(targetFromLabel(item->label()));
    for (const auto& t : bc_ipList_) say("bc_ip is " + t.entry() + "\n");
    broadcaster_->start(media::createBroadcastImage(jpeg->jpeg.data(), jpeg->jpeg.size()), bc_ipList_);
}

void BroadcastWindow::doCloseChkDlg() {
    isBroadcasting = false;
    isChecking = false;
    fromfile = false;
    tmp_buffer_ = {};
    ui_.hideWindow("imageCHKDlg");
    ui_.showWindow("BCDlg");
}

void BroadcastWindow::doReleaseBroadcast() {
    say("releaseBroadcast\n");
    ui_.hideWindow("releaseFailDlg");
    isBroadcasting = false;
    const media::BroadcastReleaseResult r = broadcaster_->release(bc_ipList_);
    if (r.missing.empty()) {
        ui_.showWindow("releaseOKPanel");
        bc_ipList_.clear();
        fail_nameList_.clear();
        failchking = false;
        return;
    }
    bc_ipList_ = r.missing;
    fail_nameList_.clear();
    for (const auto& t : bc_ipList_) fail_nameList_.push_back(t.entry());
    port_.setFailList(fail_nameList_);
    ui_.showWindow("releaseFailDlg");
    failchking = true;
}

void BroadcastWindow::doCloseFailDlg() {
    ui_.hideWindow("releaseFailDlg");
    bc_ipList_.clear();
    fail_nameList_.clear();
    failchking = false;
}

void BroadcastWindow::doCloseReleaseOK() {
    ui_.hideWindow("releaseOKPanel");
    isBroadcasting = false;
}

void BroadcastWindow::doSelectAll() { say("selectAll\n"); }

void BroadcastWindow::doCancelAll() { say("cancelAll\n"); }

}  // namespace zev::controller
