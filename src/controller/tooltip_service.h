// The custom tooltips of the present window's image buttons: the one tooltip
// window, shown at the pointer, and the hover handling by point or by button.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "controller/present_buttons.h"
#include "controller/ui_port.h"

namespace zev::controller {

// The tooltip window as the controller drives it.
class ToolTipWindow {
public:
    virtual ~ToolTipWindow() = default;
    // Takes the text attributes used to measure tooltip text (once per process).
    virtual void takeTextAttributes() = 0;
    // Shows `text` at the pointer for `seconds`.
    virtual void showAtPointer(const std::string& text, double seconds) = 0;
};

using ToolTipWindowFactory = std::function<std::shared_ptr<ToolTipWindow>()>;

enum class MouseEventKind { LeftDown, LeftUp };
// Posts one synthetic mouse event at (x, y) in the present window, behind the queued events.
using MouseEventPoster = std::function<void(MouseEventKind kind, double x, double y, int clickCount)>;

class ToolTipService {
public:
    static constexpr int kMarkCount = 30;
    static constexpr double kDefaultDuration = 2.0;

    ToolTipService(UiPort& ui, PresentButtons& buttons) : ui_(ui), buttons_(buttons) {}

    void setWindowFactory(ToolTipWindowFactory f) { factory_ = std::move(f); }
    void setMouseEventPoster(MouseEventPoster p) { poster_ = std::move(p); }

    // Clears the 30 window marks (launch).
    void clearMarks() { marks_.fill(0); }
    // Creates the tooltip window when there is none.
    void createWindow();
    // Shows `text` in the tooltip window at the pointer.
    void showToolTip(const std::string& text);
    // Forgets the closed tooltip window `index`; always true.
    bool informTooltipClose(int index);
    // Pointer over a transparent pixel of present button `tag` at (x, y).
    void returnPoint(int tag, double x, double y);
    // Pointer over an opaque pixel of present button `tag`; returns the tag.
    int returnButton(int tag, const std::string& text);

    bool hasWindow() const { return window_ != nullptr; }
    bool textAttributesTaken() const { return doneInitialSetup_; }
    unsigned char mark(int index) const { return index >= 0 && index < kMarkCount ? marks_[index] : 0; }

private:
    void clearStandardToolTips();

    UiPort& ui_;
    PresentButtons& buttons_;
    ToolTipWindowFactory factory_;
    MouseEventPoster poster_;
    std::shared_ptr<ToolTipWindow> window_;          // `pre_window`
    std::shared_ptr<ToolTipWindow> closing_;         // kept until its close handler has returned
    std::array<unsigned char, kMarkCount> marks_{};  // `tooltipAry`
    bool doneInitialSetup_ = false;
};

}  // namespace zev::controller
