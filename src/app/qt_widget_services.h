// The widget services the controller drives, over the skinned widgets: the
// present buttons' image-button side, the tooltip window and the synthetic
// click on the present window.
#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <memory>

#include "controller/present_buttons.h"
#include "controller/tooltip_service.h"
#include "views/tooltip_window.h"

namespace zev::app {

// A present button as the controller sees it: an image button tests the
// alpha of its image, any other button its whole rectangle.
class QtPresentButton : public controller::PresentButtonView {
public:
    explicit QtPresentButton(QAbstractButton* button) : button_(button) {}
    void setMyToolTip(const std::string& text) override;
    std::string getMyToolTip() const override;
    bool checkPointOnImage(double x, double y) const override;
    void setStateOff() override;
    void removeContextHelp() override;

private:
    QPointer<QAbstractButton> button_;
};

// The tooltip window: a pale yellow window at the pointer that closes itself.
class QtToolTipWindow : public controller::ToolTipWindow {
public:
    QtToolTipWindow();
    ~QtToolTipWindow() override;
    void takeTextAttributes() override;
    // Bottom-left corner at the pointer's tip, the size the text suggests.
    void showAtPointer(const std::string& text, double seconds) override;
    views::TooltipWindow* window() const { return window_; }

private:
    QPointer<views::TooltipWindow> window_;
};

// Connects the image buttons and the tooltip window to the controller's class operations.
void connectWidgetServices();

// Posts a left-button event at (x, y) of the present window, behind the queued events.
void postPresentWindowMouseEvent(controller::MouseEventKind kind, double x, double y, int clickCount);

}  // namespace zev::app
