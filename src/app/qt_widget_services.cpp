#include "app/qt_widget_services.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>

#include "app/qt_ui_port.h"
#include "controller/ZEVController.h"
#include "views/image_button.h"
#include "views/tooltip_window.h"

namespace zev::app {

void QtPresentButton::setMyToolTip(const std::string& text) {
    if (button_) button_->setProperty("myToolTip", QString::fromStdString(text));
}

std::string QtPresentButton::getMyToolTip() const {
    return button_ ? button_->property("myToolTip").toString().toStdString() : std::string();
}

bool QtPresentButton::checkPointOnImage(double x, double y) const {
    if (!button_ || !button_->isVisible()) return false;
    if (auto* tool = qobject_cast<views::PresentToolButton*>(button_)) return tool->checkPointOnImage(QPointF(x, y));
    return button_->geometry().contains(QPointF(x, y).toPoint());
}

void QtPresentButton::setStateOff() {
    if (!button_) return;
    if (auto* tool = qobject_cast<views::PresentToolButton*>(button_)) tool->setState(false);
    if (button_->isCheckable()) button_->setChecked(false);
    button_->setDown(false);
}

void QtPresentButton::removeContextHelp() {
    if (button_) button_->setWhatsThis(QString());
}

QtToolTipWindow::QtToolTipWindow() : window_(new views::TooltipWindow) {}

QtToolTipWindow::~QtToolTipWindow() {
    // The controller may let go of the window from inside its close.
    if (window_) window_->deleteLater();
}

void QtToolTipWindow::takeTextAttributes() {
    if (window_) window_->takeTextAttributes();
}

void QtToolTipWindow::showAtPointer(const std::string& text, double seconds) {
    if (!window_) return;
    const QString t = QString::fromStdString(text);
    const QSize size = views::TooltipWindow::suggestedSizeForTooltip(t);
    views::TooltipWindow::setDefaultDuration(seconds);
    window_->setTooltip(t);
    const QPoint tip = QCursor::pos();
    // The tooltip extends up and to the right of the pointer; it is not kept on the screen.
    window_->setGeometry(QRect(QPoint(tip.x(), tip.y() - size.height()), size));
    window_->orderFrontWithDuration(views::TooltipWindow::defaultDuration());
}

void connectWidgetServices() {
    using controller::ZEVController;
    views::PresentButtonHooks hooks;
    hooks.returnButton = [](int tag, const QString& text) { ZEVController::returnButton(tag, text.toStdString()); };
    hooks.returnPoint = [](int tag, QPointF p) { ZEVController::returnPoint(tag, p.x(), p.y()); };
    hooks.fullScreenRunning = [] {
        return ZEVController::returnPresentMode() == 0 && !ZEVController::returndopresent_pause_flag() &&
               !ZEVController::returndopresent_stop_flag() && ZEVController::returndopresentbutton_flag();
    };
    views::PresentToolButton::setHooks(std::move(hooks));
    views::TooltipWindow::setCloseHandler([](int alive) { ZEVController::informTooltipClose(alive); });
}

void postPresentWindowMouseEvent(controller::MouseEventKind kind, double x, double y, int clickCount) {
    (void)clickCount;  // Qt counts clicks itself; one press and one release make one click
    QWidget* window = QtUiPort::findWindow("presentWindow");
    if (!window) return;
    const bool down = kind == controller::MouseEventKind::LeftDown;
    const QPointF local(x, y);
    auto* ev = new QMouseEvent(
            down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, window->mapToGlobal(local),
            Qt::LeftButton, down ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(Qt::NoButton), Qt::NoModifier);
    QCoreApplication::postEvent(window, ev);
}

}  // namespace zev::app
