// The present window's ten tool buttons as the controller sees them: their
// fixed index order, their tooltips and the full-screen button's image for
// the current present mode.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "controller/text_tables.h"
#include "controller/ui_port.h"

namespace zev::controller {

// What an image button of the present window offers beyond an ordinary control.
// The skinned image buttons implement it; until then a plain button does.
class PresentButtonView {
public:
    virtual ~PresentButtonView() = default;
    // Sets the text of the button's own tooltip window.
    virtual void setMyToolTip(const std::string& text) = 0;
    // The text of the button's own tooltip window.
    virtual std::string getMyToolTip() const = 0;
    // True when (x, y), in the coordinates of the buttons' superview, is on an opaque pixel of its image.
    virtual bool checkPointOnImage(double x, double y) const = 0;
    // Sets the button's state to off (released).
    virtual void setStateOff() = 0;
    // Removes the button's context help.
    virtual void removeContextHelp() = 0;
};

constexpr int kPresentButtonCount = 10;

// Object names of the ten present buttons by tag (`PresentButtonTag`); index 3 is
// the fourth quarter's button and index 4 the third's.
inline constexpr std::array<const char*, kPresentButtonCount> kPresentButtonNames = {
        "present_qlt",   "present_1_button",   "present_2_button", "present_4_button", "present_3_button",
        "presentButton", "presentButton_Stop", "show_broadcast",   "capturedisp",      "video_qlt"};
// Their standard tooltip keys, same order.
inline constexpr std::array<const char*, kPresentButtonCount> kPresentButtonKeys = {
        "presentQlt",     "SPLITSCREEN1", "SPLITSCREEN2", "SPLITSCREEN4", "SPLITSCREEN3",
        "STARTTOPRESENT", "STOPPRESENT",  "Broadcast",    "capture",      "videoQlt"};

class PresentButtons {
public:
    PresentButtons(UiPort& ui, const TextTables& texts) : ui_(ui), texts_(texts) {}

    // Makes `view` the image-button side of the control called `name` (nullptr removes it).
    void registerView(const std::string& name, PresentButtonView* view);

    // Sets tooltips and the full-screen button's image for present mode `mode`, then
    // refills the button index. UI thread only.
    void setImageAndToolTip(int mode, bool presenting, bool paused);

    // True once the index has been filled.
    bool filled() const;
    // Object name at `tag` ("" when not filled or out of range).
    std::string nameAt(int tag) const;
    // Image-button side at `tag` (nullptr when none).
    PresentButtonView* viewAt(int tag) const;
    // Tag of the button that shows present mode `mode` (-1 outside 0-4).
    static int tagForMode(int mode);

private:
    UiPort& ui_;
    const TextTables& texts_;
    mutable std::mutex m_;
    std::map<std::string, PresentButtonView*> views_;
    std::array<PresentButtonView*, kPresentButtonCount> myPresentButton_{};
    bool filled_ = false;
};

}  // namespace zev::controller
