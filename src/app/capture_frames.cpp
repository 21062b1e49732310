#include "app/capture_frames.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace zev::app {
namespace {

constexpr Qt::WindowFlags kFloating =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;

QRect qrect(const platform::PixelRect& r) { return {r.x, r.y, r.width, r.height}; }

// The frames are raised as they are shown and as the outline follows its
// window; a question or alert open at that moment stays above them.
void keepAlertOnTop() {
    if (QWidget* alert = QApplication::activeModalWidget()) alert->raise();
}

}  // namespace

// ---- out of the way of questions and alerts

// Watches every window of the application for questions and alerts.
class FramesGiveWay : public QObject {
public:
    static void ensure() {
        static FramesGiveWay* instance = nullptr;
        if (!instance && QCoreApplication::instance()) {
            instance = new FramesGiveWay(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(instance);
        }
    }
    static bool alertOpen() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if ((t == QEvent::Show || t == QEvent::Hide) && qobject_cast<QMessageBox*>(watched)) {
            if (t == QEvent::Show)
                stepAside();
            else
                // The closing alert may still count as shown: look once it is gone.
                QMetaObject::invokeMethod(
                        this, [] { comeBack(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
    static void stepAside() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<GivingWayFrame*>(w); f && f->isVisible()) f->QWidget::setVisible(false);
    }
    static void comeBack() {
        if (alertOpen()) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<GivingWayFrame*>(w); f && f->wanted_ && !f->isVisible()) {
                f->QWidget::setVisible(true);
                f->raise();
            }
    }
};

GivingWayFrame::GivingWayFrame(Qt::WindowFlags flags) : QWidget(nullptr, flags) { FramesGiveWay::ensure(); }

void GivingWayFrame::setVisible(bool visible) {
    wanted_ = visible;
    if (visible && FramesGiveWay::alertOpen()) return;
    QWidget::setVisible(visible);
}

// ---- the area frame

AreaFrame::AreaFrame(std::function<platform::PixelRect()> display,
                     std::function<void(const platform::PixelRect&)> areaChanged)
    : GivingWayFrame(kFloating), display_(std::move(display)), areaChanged_(std::move(areaChanged)) {
    setObjectName("VCDlg");
    setWindowTitle("Capture area");
    setMinimumSize(kMinSize, kMinSize);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

QRect AreaFrame::resizeRect() const { return {width() - 15 - 1, height() - 15 - 1, 15, 15}; }

platform::PixelRect AreaFrame::area() const {
    const QRect g = geometry();
    return {g.x() + kBand, g.y() + kBand, g.width() - 2 * kBand, g.height() - 2 * kBand};
}

void AreaFrame::report() {
    if (areaChanged_ && isVisible()) areaChanged_(area());
}

void AreaFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect b = rect();
    p.setPen(Qt::blue);
    p.drawRect(b.adjusted(0, 0, -1, -1));
    // Title strip at the top, grip at the bottom right.
    const QRect strip(0, 1, b.width(), 13);
    p.fillRect(strip, Qt::lightGray);
    p.setPen(Qt::darkGray);
    p.drawRect(strip.adjusted(0, 0, -1, -1));
    QFont f = p.font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(strip, Qt::AlignCenter, windowTitle());
    p.fillRect(resizeRect(), Qt::lightGray);
    p.setPen(Qt::darkGray);
    p.drawRect(resizeRect().adjusted(0, 0, -1, -1));
    // The edge of the area: one pixel outside it.
    p.setPen(Qt::red);
    p.drawRect(
            QRect(kBand - 1, kBand - 1, b.width() - 2 * kBand + 2, b.height() - 2 * kBand + 2).adjusted(0, 0, -1, -1));
}

void AreaFrame::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    drag_ = resizeRect().contains(e->position().toPoint()) ? Drag::Resize : Drag::Move;
    pressGlobal_ = e->globalPosition().toPoint();
    pressFrame_ = geometry();
}

void AreaFrame::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ != Drag::Move && drag_ != Drag::Resize) return;
    const QPoint d = e->globalPosition().toPoint() - pressGlobal_;
    const platform::PixelRect screen = display_ ? display_() : platform::PixelRect{};
    const QRect s = qrect(screen);
    if (drag_ == Drag::Move) {
        const QRect frame = pressFrame_.translated(d);
        const QRect a = frame.adjusted(kBand, kBand, -kBand, -kBand);
        // At a screen edge the drag ends where it is; a new press starts another.
        if (!s.isEmpty() && !s.contains(a)) {
            drag_ = Drag::Stopped;
            return;
        }
        move(frame.topLeft());
    } else {
        // The top-left corner stays; the grip follows the pointer.
        const int w = pressFrame_.width() + d.x(), h = pressFrame_.height() + d.y();
        const QRect frame(pressFrame_.topLeft(), QSize(w, h));
        if (w < kMinSize || h < kMinSize ||
            (!s.isEmpty() && !s.contains(frame.adjusted(kBand, kBand, -kBand, -kBand)))) {
            drag_ = Drag::Stopped;
            return;
        }
        resize(w, h);
    }
}

void AreaFrame::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::None; }

void AreaFrame::moveEvent(QMoveEvent*) { report(); }

void AreaFrame::resizeEvent(QResizeEvent*) {
    // Only the band is part of the window: the area itself shows the desktop.
    QRegion band(rect());
    setMask(band.subtracted(QRegion(rect().adjusted(kBand, kBand, -kBand, -kBand))));
    report();
}

// ---- the outline

WindowOutline::WindowOutline() : GivingWayFrame(kFloating | Qt::WindowTransparentForInput) {
    setObjectName("WCDlg");
    setWindowTitle("Windows Capture");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowOutline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::red);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}

void WindowOutline::resizeEvent(QResizeEvent*) {
    QRegion ring(rect());
    setMask(ring.subtracted(QRegion(rect().adjusted(2, 2, -2, -2))));
}

// ---- both

QtCaptureWindows::QtCaptureWindows(std::function<platform::PixelRect()> display,
                                   std::function<void(const platform::PixelRect&)> areaChanged)
    : display_(display),
      area_(std::make_unique<AreaFrame>(std::move(display), std::move(areaChanged))),
      outline_(std::make_unique<WindowOutline>()) {}

QtCaptureWindows::~QtCaptureWindows() = default;

void QtCaptureWindows::showAreaFrame(const platform::PixelRect& frame) {
    // The frame is never larger than the display.
    const platform::PixelRect d = display_ ? display_() : platform::PixelRect{};
    if (!d.empty()) area_->setMaximumSize(d.width, d.height);
    area_->setGeometry(qrect(frame));
    area_->show();
    area_->raise();
    keepAlertOnTop();
    area_->update();
    area_->report();
}

void QtCaptureWindows::hideAreaFrame() { area_->hide(); }

void QtCaptureWindows::redrawAreaFrame() {
    area_->update();
    area_->report();
}

void QtCaptureWindows::setOutlineFrame(const platform::PixelRect& frame) {
    if (outline_->geometry() != qrect(frame)) outline_->setGeometry(qrect(frame));
    outline_->update();
}

void QtCaptureWindows::showOutline() {
    if (!outline_->isVisible()) outline_->show();
    outline_->raise();
    keepAlertOnTop();
}

void QtCaptureWindows::hideOutline() { outline_->hide(); }

}  // namespace zev::app
