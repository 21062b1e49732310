#include "controller/output_resolution.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "controller/control_message.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

// The log line of the user's choice, by index.
constexpr const char* kChoiceLog[4] = {
        "write change resolution commend(800*600)\n", "write change resolution commend(1024*768)\n",
        "write change resolution commend(1280x800)\n", "write change resolution commend(1400*1050)\n"};

constexpr int kPresentationQuality = 100;
constexpr int kVideoQuality = 55;
// The slider's value for each preset (x 5 gives about the preset's quality).
constexpr int kSliderPresentation = 20;
constexpr int kSliderVideo = 11;

}  // namespace

int outputSizeIndex(int width) {
    for (int i = 0; i < 4; ++i)
        if (kOutputSizes[i].width == width) return i;
    return -1;
}

int customQuality(int sliderValue) { return std::clamp(sliderValue * 5, 1, 100); }

OutputResolution::OutputResolution(Session& session, std::function<void(int, int)> switchDisplay,
                                   std::function<void(int)> setQuality)
    : s_(session), switchDisplay_(std::move(switchDisplay)), setQuality_(std::move(setQuality)) {}

void OutputResolution::doResolutionChange(int index) { apply(index, true); }

void OutputResolution::doResolutionChangeFromGateway(int index) { apply(index, false); }

bool OutputResolution::movedToUiThread(const std::function<void()>& action) {
    if (main_thread::isMainThread()) return false;
    // One thread changes the size and the quality: a caller elsewhere hands
    // the change over to it and goes on (the session's posting guards it).
    s_.runLocked(action);
    return true;
}

void OutputResolution::apply(int index, bool fromUser) {
    if (index < 0 || index > 3) return;
    if (movedToUiThread([this, index, fromUser] { apply(index, fromUser); })) return;
    SessionState& st = s_.state();
    const OutputSize size = kOutputSizes[index];
    // Only the size in force is no change: one equal side alone still is one.
    if (st.projector_width == size.width && st.projector_height == size.height) {
        // The item keeps its tick, also when its use just toggled it off.
        s_.onUi([&](UiPort& ui) { ui.setChecked(size.item, true); });
        return;
    }
    if (fromUser) {
        s_.send(setResolutionMessage(s_.identity(), index));
        systemLog("%s", kChoiceLog[index]);
    }
    doSetResolutionItemState(st.projector_width, index);
    // Black frames bracket the change of size.
    st.dopresent_blank_flag = true;
    st.isBlank = true;
    st.projector_width = size.width;
    st.projector_height = size.height;
    s_.CallBackFun_GetTime();
    setMenuResolutionChange();
}

void OutputResolution::doSetResolutionItemState(int oldWidth, int newIndex) {
    const int oldIndex = outputSizeIndex(oldWidth);
    s_.onUi([&](UiPort& ui) {
        if (oldIndex >= 0) ui.setChecked(kOutputSizes[oldIndex].item, false);
        if (newIndex >= 0 && newIndex <= 3) ui.setChecked(kOutputSizes[newIndex].item, true);
    });
}

void OutputResolution::setMenuResolutionChange() {
    SessionState& st = s_.state();
    const int w = st.projector_width, h = st.projector_height;
    SessionHooks& hooks = s_.hooks();
    bool changed = false;
    if (st.current_mode != 0) {
        changed = hooks.setOutputResolution(w / 2, h / 2);
    } else {
        changed = hooks.setOutputResolution(w, h);
        systemLog("setOutput : %d\n", changed ? 1 : 0);
    }
    hooks.setResolutionChange(changed);
    bool followDesktop = false;
    s_.onUi([&](UiPort& ui) { followDesktop = ui.isChecked("Present_FallowDeskTop"); });
    // The display takes the whole projector size, also in a quarter; the mode
    // kept at login stays the one to restore.
    if (!followDesktop && switchDisplay_) switchDisplay_(w, h);
    systemLog("do askForResolution ok(%d*%d)\n", w, h);
    st.dopresent_blank_flag = false;
    st.isBlank = false;
}

// ---- quality

void OutputResolution::setQuality(int q) {
    quality_ = std::clamp(q, 1, 100);
    if (setQuality_) setQuality_(quality_);
}

void OutputResolution::showQualityChecks() {
    const bool custom = isChangeCustomMode_;
    const bool video = !custom && isChangeQuality_;
    s_.onUi([&](UiPort& ui) {
        ui.setChecked("Presentation_quality", !custom && !video);
        ui.setChecked("Video_quality", video);
        ui.setChecked("Custom_quality", custom);
    });
}

void OutputResolution::choosePresentationQuality() {
    if (movedToUiThread([this] { choosePresentationQuality(); })) return;
    if (!isChangeQuality_ && !isChangeCustomMode_) {
        showQualityChecks();  // the menu's own toggle is undone
        return;
    }
    s_.onUi([](UiPort& ui) { ui.setImage("presentQualityLimage", "1-2", ""); });
    isChangeQuality_ = false;
    isChangeCustomMode_ = false;
    setQuality(kPresentationQuality);
    showQualityChecks();
}

void OutputResolution::chooseVideoQuality() {
    if (movedToUiThread([this] { chooseVideoQuality(); })) return;
    if (isChangeQuality_ && !isChangeCustomMode_) {
        showQualityChecks();
        return;
    }
    s_.onUi([](UiPort& ui) { ui.setImage("presentQualityLimage", "1-1", ""); });
    isChangeQuality_ = true;
    isChangeCustomMode_ = false;
    setQuality(kVideoQuality);
    showQualityChecks();
}

void OutputResolution::doShowQualityBar() {
    if (movedToUiThread([this] { doShowQualityBar(); })) return;
    showQualityChecks();  // the custom item is ticked only once confirmed
    s_.onUi([this](UiPort& ui) {
        ui.showWindow("qualityBar_Panel");
        if (isChangeCustomMode_) return;  // the slider keeps its own value
        ui.setText("qualitySlider", std::to_string(isChangeQuality_ ? kSliderVideo : kSliderPresentation));
    });
}

void OutputResolution::confirmCustomQuality() {
    if (movedToUiThread([this] { confirmCustomQuality(); })) return;
    int value = kSliderPresentation;
    s_.onUi([&](UiPort& ui) {
        value = std::atoi(ui.text("qualitySlider").c_str());
        ui.hideWindow("qualityBar_Panel");
    });
    isChangeCustomMode_ = true;
    setQuality(customQuality(value));
    showQualityChecks();
}

}  // namespace zev::controller
