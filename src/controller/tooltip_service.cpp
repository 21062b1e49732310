#include "controller/tooltip_service.h"

namespace zev::controller {

void ToolTipService::createWindow() {
    if (!window_ && factory_) window_ = factory_();
}

void ToolTipService::showToolTip(const std::string& text) {
    closing_.reset();
    createWindow();
    if (!window_) return;
    if (!doneInitialSetup_) {
        window_->takeTextAttributes();
        doneInitialSetup_ = true;
    }
    window_->showAtPointer(text, kDefaultDuration);
}

bool ToolTipService::informTooltipClose(int index) {
    // The window calls this from its own close: keep it alive until the next show.
    closing_ = std::move(window_);
    window_.reset();
    if (index >= 0 && index < kMarkCount) marks_[index] = 0;
    return true;
}

void ToolTipService::clearStandardToolTips() {
    for (const char* name : kPresentButtonNames) ui_.setToolTip(name, "");
}

int ToolTipService::returnButton(int tag, const std::string& text) {
    clearStandardToolTips();
    showToolTip(text);
    return tag;
}

void ToolTipService::returnPoint(int tag, double x, double y) {
    if (tag >= 0 && tag < kPresentButtonCount) {
        if (auto* v = buttons_.viewAt(tag)) v->setStateOff();
    }
    bool onSome = false;
    for (int i = 0; i < kPresentButtonCount; ++i) {
        auto* v = buttons_.viewAt(i);
        if (v && v->checkPointOnImage(x, y)) {
            showToolTip(v->getMyToolTip());
            onSome = true;
        }
    }
    if (onSome) {
        clearStandardToolTips();
        return;
    }
    for (int i = 0; i < kPresentButtonCount; ++i)
        if (auto* v = buttons_.viewAt(i)) v->removeContextHelp();
    // The click goes on to what lies under the transparent pixel.
    if (poster_) {
        poster_(MouseEventKind::LeftDown, x, y, 1);
        poster_(MouseEventKind::LeftUp, x, y, 1);
    }
}

}  // namespace zev::controller
