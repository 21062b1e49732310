#include "app/qt_widget_services.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QToolTip>

#include "app/qt_ui_port.h"

namespace zev::app {

void QtPresentButton::setMyToolTip(const std::string& text) {
    if (button_) button_->setProperty("myToolTip", QString::fromStdString(text));
}

std::string QtPresentButton::getMyToolTip() const {
    return button_ ? button_->property("myToolTip").toString().toStdString() : std::string();
}

bool QtPresentButton::checkPointOnImage(double x, double y) const {
    return button_ && button_->isVisible() && button_->geometry().contains(QPointF(x, y).toPoint());
}

void QtPresentButton::setStateOff() {
    if (!button_) return;
    if (button_->isCheckable()) button_->setChecked(false);
    button_->setDown(false);
}

void QtPresentButton::removeContextHelp() {
    if (button_) button_->setWhatsThis(QString());
}

void QtToolTipWindow::showAtPointer(const std::string& text, double seconds) {
    QToolTip::showText(QCursor::pos(), QString::fromStdString(text), nullptr, QRect(),
                       static_cast<int>(seconds * 1000));
}

void postPresentWindowMouseEvent(controller::MouseEventKind kind, double x, double y, int clickCount) {
    (void)clickCount;  // Qt counts clicks itself; one press and one release make one click
    QWidget* window = QtUiPort::findWindow("presentWindow");
    if (!window) return;
    const bool down = kind == controller::MouseEventKind::LeftDown;
    const QPointF local(x, y);
    auto* ev = new QMouseEvent(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local,
                               window->mapToGlobal(local), Qt::LeftButton,
                               down ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(Qt::NoButton),
                               Qt::NoModifier);
    QCoreApplication::postEvent(window, ev);
}

}  // namespace zev::app
