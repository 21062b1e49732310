#include "controller/broadcast_window.h"

#include <algorithm>
#include <cctype>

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
    if (s_.post)
        broadcaster_->onRunEnded([this, alive = alive_] {
            if (s_.canPost && !s_.canPost()) return;
            s_.post([this, alive] {
                if (*alive) runEnded();
            });
        });
}

BroadcastWindow::~BroadcastWindow() {
    *alive_ = false;
    if (releaseThread_.joinable()) releaseThread_.join();
    broadcaster_.reset();
}

void BroadcastWindow::say(const std::string& line) const {
    if (s_.log) s_.log(line);
}

void BroadcastWindow::status(const std::string& text) { ui_.setText("bcStatus", text); }

void BroadcastWindow::refuse(const std::string& why) {
    if (s_.alertText) s_.alertText(why);
}

std::string BroadcastWindow::sendRefusal() const {
    if (releasing_) return "The picture is being taken down on the gateways. Please wait a moment.";
    if (isChecking) return "A picture is waiting for your confirmation: send it or cancel it first.";
    if (isBroadcasting) return "The gateways are still showing the picture sent last: release it first.";
    if (failchking)
        return "Some gateways have not confirmed that they took the picture down: retry the release or give up "
               "first.";
    return {};
}

void BroadcastWindow::fill() { port_.fillCanvas(s_.nameList ? s_.nameList() : std::vector<std::string>{}); }

void BroadcastWindow::doShowBroadCastView() {
    if (!s_.sessionState || s_.sessionState() != 3) {
        if (s_.alertKey) s_.alertKey("warning_s4");
        return;
    }
    extra_ = {};
    if (!busy()) closeWindow();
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
    // An area chosen before the window closed is shown again where it was.
    if (isSelectingArea) port_.showAreaFrame(armedArea_);
}

void BroadcastWindow::doCloseBroadcast() {
    if (releasing_) {
        closeAfterRelease_ = true;
        status("Taking the picture down, then closing…");
        return;
    }
    if (failchking) {
        refuse("Some gateways have not confirmed that they took the picture down. Retry the release or give up "
               "before closing the window.");
        ui_.showWindow("releaseFailDlg");
        return;
    }
    // Nothing was sent yet: the pending picture is dropped.
    if (isChecking) doCloseChkDlg();
    // A picture on show is taken down before the window goes.
    if (isBroadcasting) {
        closeAfterRelease_ = true;
        doReleaseBroadcast();
        return;
    }
    closeWindow();
}

void BroadcastWindow::closeWindow() {
    canvas_.removeAllitem();
    // The area frame goes with the window; the next press still takes it.
    if (isSelectingArea) {
        armedArea_ = port_.captureRange();
        port_.hideAreaFrame();
    }
    ui_.hideWindow("releaseOKPanel");
    ui_.hideWindow("BCDlg");
    ui_.showWindow("presentWindow");
    status("");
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
        shownLabels_.clear();
        for (const auto& i : items) {
            shownLabels_.push_back(i->label());
            if (i->isSelected()) marks_.insert(i->label());
        }
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (!(*it)->isSelected()) canvas_.removeCanvasItem(*it);
    } else {
        for (const auto& i : items)
            if (!i->isSelected()) marks_.erase(i->label());
        selected_mode = false;
        canvas_.removeAllitem();
        // The gateways come back in the order they were shown; gateways found
        // since then follow them.
        std::vector<std::string> labels = shownLabels_;
        for (const auto& name : s_.nameList ? s_.nameList() : std::vector<std::string>{})
            if (std::find(labels.begin(), labels.end(), name) == labels.end()) labels.push_back(name);
        port_.fillCanvas(labels);
        for (const auto& i : canvas_.canvasItems())
            if (marks_.count(i->label())) i->setSelected(true);
    }
    canvas_.arrangeByIndex();
    ui_.setText("selected_device", selected_mode ? "Show all" : "Show selected");
    say("selectedDevice\n");
}

void BroadcastWindow::doSendDesk() {
    if (const std::string why = sendRefusal(); !why.empty()) return refuse(why);
    say("sendDesk\n");
    if (!ifSelectDevices()) return refuse("Please select the gateways to send the picture to first.");
    if (!isSelectingArea) {
        if (s_.endWindowCapture) s_.endWindowCapture();
        isSelectingArea = true;
        // The area inside the frame's red line: half the screen, in its middle.
        const platform::PixelRect screen = port_.screenFrame();
        port_.showAreaFrame(
                {screen.x + screen.width / 4, screen.y + screen.height / 4, screen.width / 2, screen.height / 2});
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
    // The frame is not part of the picture.
    port_.hideAreaFrame();
    media::Image32 shot;
    if (area.width <= 0 || area.height <= 0 || !s_.snapshot || !s_.snapshot(area, addMouse, shot) ||
        shot.pixels.empty()) {
        say("InitOpenGL False !!\n");
        isChecking = false;
        refuse("The screen could not be read, so no snapshot was taken.");
        return;
    }
    tmp_buffer_ = std::move(shot);
    media::createTIFFImageFile(s_.snapshotFile, tmp_buffer_.pixels.data(), tmp_buffer_.width, tmp_buffer_.height, 32);
    port_.showPreview(tmp_buffer_);
    ui_.showWindow("imageCHKDlg");
}

namespace {

// A JPEG is a JPEG, whatever the case of its extension.
bool jpegExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg";
}

}  // namespace

void BroadcastWindow::doSendFile() {
    if (const std::string why = sendRefusal(); !why.empty()) return refuse(why);
    say("sendFile\n");
    if (!ifSelectDevices()) return refuse("Please select the gateways to send the picture to first.");
    const auto path = port_.chooseJpegFile();
    if (!path) return;
    if (!jpegExtension(*path)) {
        say("not support!!\n");
        return refuse("Only JPEG pictures (.jpg or .jpeg) can be sent: " + *path);
    }
    // Decoded now, once: what is confirmed is what is sent, and a damaged
    // file is refused here with its reason.
    media::Image32 image;
    std::string error;
    if (!media::DeCompressFile(*path, image, false, &error))
        return refuse("The file " + *path + " cannot be read as a JPEG picture (" + error + ").");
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
        refuse("The picture cannot be made small enough to broadcast.");
        return;
    }
    lastQuality_ = jpeg->quality;
    std::string error;
    if (!media::writeFileReplacing(s_.jpegFile, jpeg->jpeg.data(), jpeg->jpeg.size(), &error)) say(error + "\n");
    bc_ipList_.clear();
    for (const auto& item : canvas_.canvasItems())
        if (item->isSelected()) bc_ipList_.push_back(targetFromLabel(item->label()));
    for (const auto& t : bc_ipList_) say("bc_ip is " + t.entry() + "\n");
    status("Sending the picture to " + std::to_string(bc_ipList_.size()) +
           (bc_ipList_.size() == 1 ? " gateway…" : " gateways…"));
    broadcaster_->start(media::createBroadcastImage(jpeg->jpeg.data(), jpeg->jpeg.size()), bc_ipList_);
}

void BroadcastWindow::runEnded() {
    // A release ends a run still waiting: its own outcome follows.
    if (releasing_ || broadcaster_->running()) return;
    const media::BroadcastRunResult r = broadcaster_->lastRun();
    const std::size_t n = bc_ipList_.size();
    if (r.failed)
        status("The picture could not be sent on the network.");
    else if (r.allDone)
        status(n == 1 ? "The gateway has the picture." : "Every gateway has the picture.");
    else
        status(std::to_string(r.done.size()) + " of " + std::to_string(n) + " gateways confirmed the picture.");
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
    if (releasing_) return;  // the one under way answers for it
    ui_.hideWindow("releaseFailDlg");
    isBroadcasting = false;
    releasing_ = true;
    status(closeAfterRelease_ ? "Taking the picture down, then closing…" : "Taking the picture down…");
    const std::vector<media::BroadcastTarget> targets = bc_ipList_;
    if (!s_.post || (s_.canPost && !s_.canPost())) {
        releaseDone(broadcaster_->release(targets));
        return;
    }
    // The window answers while the gateways' confirmations are awaited.
    if (releaseThread_.joinable()) releaseThread_.join();
    releaseThread_ = std::thread([this, targets, alive = alive_] {
        media::BroadcastReleaseResult r = broadcaster_->release(targets);
        s_.post([this, alive, r = std::move(r)] {
            if (*alive) releaseDone(r);
        });
    });
}

void BroadcastWindow::releaseDone(const media::BroadcastReleaseResult& r) {
    releasing_ = false;
    status("");
    if (r.missing.empty()) {
        bc_ipList_.clear();
        fail_nameList_.clear();
        failchking = false;
        if (closeAfterRelease_) {
            closeAfterRelease_ = false;
            closeWindow();
        } else {
            ui_.showWindow("releaseOKPanel");
        }
        return;
    }
    // The failure window says why the window stays open.
    closeAfterRelease_ = false;
    bc_ipList_ = r.missing;
    fail_nameList_.clear();
    for (const auto& t : bc_ipList_) fail_nameList_.push_back(t.entry());
    port_.setFailList(bc_ipList_);
    ui_.showWindow("releaseFailDlg");
    failchking = true;
}

void BroadcastWindow::extraLoginRefused(const std::string& address) {
    std::string who = address;
    for (const auto& item : canvas_.canvasItems())
        if (media::labelAddress(item->label()) == address) {
            who = targetFromLabel(item->label()).name + " (" + address + ")";
            canvas_.deselectItem(item);
        }
    if (auto it = std::find(extra_.bc_ip.begin(), extra_.bc_ip.end(), address); it != extra_.bc_ip.end()) {
        const std::size_t k = std::size_t(it - extra_.bc_ip.begin());
        if (k < extra_.bcSock.size()) {
            presenting_.multiLogout(extra_.bcSock[k]);
            extra_.bcSock.erase(extra_.bcSock.begin() + long(k));
        }
        extra_.bc_ip.erase(it);
    }
    if (canvas_.sendButtons) canvas_.sendButtons(media::sendButtonImages(canvas_.anySelected()));
    refuse("The gateway " + who +
           " did not accept this computer's screen along with the others, so it is no longer selected.");
}

std::function<bool(const std::string&)> BroadcastWindow::loginRefusalHandler() {
    return [this, post = s_.post, canPost = s_.canPost, alive = alive_](const std::string& address) {
        if (!post || (canPost && !canPost())) return false;
        post([this, alive, address] {
            if (*alive) extraLoginRefused(address);
        });
        return true;
    };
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
