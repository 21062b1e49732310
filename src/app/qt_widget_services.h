// Qt stand-ins for the widget services the controller drives: the present
// buttons' image-button side, the tooltip window (Qt's standard tooltip at the
// pointer) and the synthetic click on the present window.
#pragma once

#include <QPointer>
#include <QAbstractButton>

#include <memory>

#include "controller/present_buttons.h"
#include "controller/tooltip_service.h"

namespace zev::app {

// A plain Qt button as a present button: its whole rectangle counts as opaque.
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

// Qt's standard tooltip shown at the pointer.
class QtToolTipWindow : public controller::ToolTipWindow {
public:
    void takeTextAttributes() override {}  // Qt's tooltip keeps its own font
    void showAtPointer(const std::string& text, double seconds) override;
};

// Posts a left-button event at (x, y) of the present window, behind the queued events.
void postPresentWindowMouseEvent(controller::MouseEventKind kind, double x, double y, int clickCount);

}  // namespace zev::app
