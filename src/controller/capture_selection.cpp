#include "controller/capture_selection.h"

#include <unistd.h>

#include <mutex>

#include "Server/screen_server.h"
#include "platform/main_thread.h"
#include "platform/system_log.h"

namespace zev::controller {

server::CaptureRect bottomLeftOf(const platform::PixelRect& r, int displayHeight) {
    return {float(r.x), float(displayHeight - r.y - r.height), float(r.width), float(r.height)};
}

platform::PixelRect topLeftOf(const server::CaptureRect& r, int displayHeight) {
    return {int(r.x), int(float(displayHeight) - r.y - r.height), int(r.width), int(r.height)};
}

namespace {

// Titles of windows that are never picked: the outline and the present window.
bool ownTitle(const std::string& title) { return title == "Windows Capture" || title.rfind("ZEV:login code", 0) == 0; }

}  // namespace

CaptureSelection::CaptureSelection(server::ScreenServer& screen, Services services)
    : screen_(screen), s_(std::move(services)), self_(std::make_shared<CaptureSelection*>(this)) {
    if (s_.ownPid == 0) s_.ownPid = static_cast<int>(::getpid());
    // The capture thread moves, shows and hides the outline of the followed
    // window; the UI thread does it, and only while that window is captured.
    std::weak_ptr<CaptureSelection*> weak = self_;
    auto onUi = [weak](std::function<void(CaptureSelection&)> fn) {
        main_thread::post([weak, fn] {
            if (auto p = weak.lock(); p && (*p)->isSetWindow_ && (*p)->s_.frames) fn(**p);
        });
    };
    server::WindowOutlineHooks hooks;
    hooks.doSetWindowRange_WC = [onUi](const server::CaptureRect& r) {
        onUi([r](CaptureSelection& c) { c.s_.frames->setOutlineFrame(topLeftOf(r, c.mainDisplay().height)); });
    };
    hooks.doOrderFront_WC = [onUi] { onUi([](CaptureSelection& c) { c.s_.frames->showOutline(); }); };
    hooks.doOrderOut_WC = [onUi] { onUi([](CaptureSelection& c) { c.s_.frames->hideOutline(); }); };
    screen_.setWindowOutlineHooks(std::move(hooks));
}

CaptureSelection::~CaptureSelection() {
    screen_.setWindowOutlineHooks({});
    self_.reset();
    if (watching_ && s_.clicks) s_.clicks->stop();
}

platform::PixelRect CaptureSelection::mainDisplay() const {
    if (s_.display) return s_.display().value_or(platform::PixelRect{});
    return screen_.mainDisplayBounds();
}

std::vector<platform::WindowInfo> CaptureSelection::windows() const {
    if (s_.windows) return s_.windows->onScreenWindows();
    return screen_.onScreenWindows();
}

// ---- area capture

void CaptureSelection::doSelectAreaCapture() {
    if (isVideoCapture_) {
        isVideoCapture_ = false;
        screen_.setAreaCapture(false);
        screen_.setSizeChanged(true);
        if (s_.frames) s_.frames->hideAreaFrame();
        return;
    }
    doCloseWindow_WC();
    isVideoCapture_ = true;
    screen_.setAreaCapture(true);
    screen_.setSizeChanged(true);
    const platform::PixelRect d = mainDisplay();
    // A quarter of the screen in from every side; drawing it reports its area.
    const platform::PixelRect frame{d.x + d.width / 4, d.y + d.height / 4, d.width / 2, d.height / 2};
    if (s_.frames) s_.frames->showAreaFrame(frame);
}

void CaptureSelection::areaChanged(const platform::PixelRect& area) {
    const platform::PixelRect d = mainDisplay();
    const platform::PixelRect local{area.x - d.x, area.y - d.y, area.width, area.height};
    screen_.setCaptureRange(bottomLeftOf(local, d.height));
}

void CaptureSelection::screenChanged() {
    if (isVideoCapture_ && s_.frames) s_.frames->redrawAreaFrame();
}

// ---- window picking

void CaptureSelection::doGetWindowRange_WC() {
    if (isGetWindow_) {
        systemLog("Alreay start to get windows\n");
        return;
    }
    doCloseWindow_WC();
    picked_.reset();  // a confirmation needs a pick of this picking
    std::weak_ptr<CaptureSelection*> weak = self_;
    const bool ok = s_.clicks && s_.clicks->start([weak](const platform::Click& c) {
        if (auto p = weak.lock()) (*p)->globalMousePress(c);
    });
    if (!ok) {
        systemLog("Error registering mouse handler...%d\n", -1);
        if (s_.cannotWatchClicks) s_.cannotWatchClicks();
        return;  // picking stays off
    }
    watching_ = true;
    isGetWindow_ = true;
}

void CaptureSelection::globalMousePress(const platform::Click& click) {
    if (!isGetWindow_) return;
    systemLog("get event parameter success(mouseButton %d)\n", click.button);
    systemLog("get event parameter success(ClickCount %d)\n", click.clickCount);
    if (click.button != 1 || click.clickCount != 1) return;
    // Our own windows see their own presses (the menu item that confirms the
    // pick among them): the window beneath is not the one the user meant.
    if (click.ownWindow) {
        systemLog("press on a window of ours: nothing picked\n");
        return;
    }
    systemLog("mouse %f %f\n", double(click.position.x), double(click.position.y));
    const auto list = windows();
    systemLog("window count:%d\n", int(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const platform::WindowInfo& w = list[i];
        if (w.level != platform::WindowLevel::Normal) continue;
        systemLog("Rect[%d] x:%f y:%f w:%f h:%f \n", int(i), double(w.rect.x), double(w.rect.y), double(w.rect.width),
                  double(w.rect.height));
        const std::string title = w.title.substr(0, 1023);
        if (title.size() < 2)
            systemLog("Title:NULL\n");
        else
            systemLog("Title:%s\n", title.c_str());
        if (ownTitle(title) || w.pid == s_.ownPid) {
            systemLog("title is  wc or zev\n");
            continue;
        }
        if (!w.rect.contains(click.position)) continue;
        // The window, its owner and its title are kept together, only for a pick.
        platform::WindowInfo pick = w;
        pick.title = title;
        picked_ = pick;
        if (s_.frames) {
            s_.frames->setOutlineFrame({w.rect.x - 2, w.rect.y - 2, w.rect.width + 4, w.rect.height + 4});
            s_.frames->showOutline();
        }
        systemLog("registerWinPID:%d registerWindTital:%s\n", pick.pid, pick.title.c_str());
        return;
    }
}

void CaptureSelection::stopPicking() {
    isGetWindow_ = false;
    if (watching_ && s_.clicks) {
        s_.clicks->stop();
        systemLog("RemoveEventHandler OK\n");
    }
    watching_ = false;
}

void CaptureSelection::doChooseWindow_WC() {
    if (!isGetWindow_) {
        systemLog("Please to get windows range\n");
        return;
    }
    if (!picked_) {
        systemLog("no window outlined yet: pick one first\n");
        return;
    }
    if (s_.confirmWindow && !s_.confirmWindow()) return;  // picking goes on
    if (!isGetWindow_ || !picked_) return;                // ended while the question was open
    isSetWindow_ = true;
    stopPicking();
    const platform::PixelRect d = mainDisplay();
    const platform::WindowInfo& w = *picked_;
    screen_.setRegisteredWindow(w.pid, w.id, w.title);
    screen_.setCaptureRangeWin(server::RegionIntersect(float(w.rect.x - d.x), float(w.rect.y - d.y),
                                                       float(w.rect.width), float(w.rect.height), d.width, d.height));
    screen_.setWindowCapture(true);
    screen_.setSizeChanged(true);
}

void CaptureSelection::presentWholeScreen() {
    if (isVideoCapture_) doSelectAreaCapture();  // toggles it off
    doCloseWindow_WC();
}

void CaptureSelection::doCloseWindow_WC() {
    if (isSetWindow_) {
        isSetWindow_ = false;
        screen_.setWindowCapture(false);
        screen_.setSizeChanged(true);
    } else if (isGetWindow_) {
        stopPicking();
    } else {
        return;  // the outline is left as it is
    }
    if (s_.frames) s_.frames->hideOutline();
}

}  // namespace zev::controller
