#include "controller/present_buttons.h"

namespace zev::controller {
namespace {

struct BroadcastButton {
    const char* name;
    const char* key;
};
constexpr BroadcastButton kBroadcastButtons[] = {{"select_all", "SelectAll"},    {"cancel_all", "CancelAll"},
                                                 {"closebroadcast", "close"},    {"selected_device", "SelectedDev"},
                                                 {"sendDesk", "SendDesk"},       {"sendFile", "SendFile"},
                                                 {"releaseBroadcast", "Release"}};

}  // namespace

void PresentButtons::registerView(const std::string& name, PresentButtonView* view) {
    std::lock_guard l(m_);
    if (view)
        views_[name] = view;
    else
        views_.erase(name);
}

int PresentButtons::tagForMode(int mode) {
    switch (mode) {
    case 0:
        return 5;
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 3;
    default:
        return -1;
    }
}

void PresentButtons::setImageAndToolTip(int mode, bool presenting, bool paused) {
    const int modeTag = tagForMode(mode);
    if (modeTag >= 0) {
        std::array<std::string, kPresentButtonCount> keys;
        for (int i = 0; i < kPresentButtonCount; ++i) keys[i] = kPresentButtonKeys[i];
        if (presenting)
            keys[modeTag] = "PAUSE";
        else if (paused)
            keys[modeTag] = "PLAY";

        if (mode == 0 && presenting)
            ui_.setImage("presentButton", "off-1-1", "on-1-1");
        else
            ui_.setImage("presentButton", "off-1", "on-1");

        for (int i = 0; i < kPresentButtonCount; ++i) {
            const std::string text = texts_.tooltip(keys[i]);
            ui_.setToolTip(kPresentButtonNames[i], text);
            std::lock_guard l(m_);
            auto it = views_.find(kPresentButtonNames[i]);
            if (it != views_.end()) it->second->setMyToolTip(text);
        }
        ui_.setToolTip("menuButton", texts_.tooltip("menu"));
        for (const auto& b : kBroadcastButtons) ui_.setToolTip(b.name, texts_.tooltip(b.key));
    }

    // The index is refilled whatever the mode, always in the same order.
    std::lock_guard l(m_);
    for (int i = 0; i < kPresentButtonCount; ++i) {
        auto it = views_.find(kPresentButtonNames[i]);
        myPresentButton_[i] = it == views_.end() ? nullptr : it->second;
    }
    filled_ = true;
}

bool PresentButtons::filled() const {
    std::lock_guard l(m_);
    return filled_;
}

std::string PresentButtons::nameAt(int tag) const {
    std::lock_guard l(m_);
    if (!filled_ || tag < 0 || tag >= kPresentButtonCount) return {};
    return kPresentButtonNames[tag];
}

PresentButtonView* PresentButtons::viewAt(int tag) const {
    std::lock_guard l(m_);
    if (!filled_ || tag < 0 || tag >= kPresentButtonCount) return nullptr;
    return myPresentButton_[tag];
}

}  // namespace zev::controller
