#include "app/broadcast_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/capture_frames.h"
#include "app/qt_ui_port.h"
#include "views/canvas_drawing.h"
#include "views/canvas_view.h"

namespace zev::app {
namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& text,
                    const std::function<void(const std::string&)>& action) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    QObject::connect(b, &QPushButton::clicked, b, [action, n = std::string(name)] { action(n); });
    return b;
}

QWidget* window(const char* name, const QString& title) {
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setWindowTitle(title);
    return w;
}

}  // namespace

QtBroadcastPort::QtBroadcastPort(std::function<void(const std::string&)> action) : action_(std::move(action)) {
    check_ = window("imageCHKDlg", "Send this picture?");
    checkImage_ = new QLabel(check_);
    checkImage_->setObjectName("checkImage");
    checkImage_->setFixedSize(320, 240);
    checkImage_->setAlignment(Qt::AlignCenter);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button(check_, "doCloseChkDlg", "Cancel", action_));
    row->addWidget(button(check_, "doBroadcast", "Send", action_));
    auto* v = new QVBoxLayout(check_);
    v->addWidget(checkImage_);
    v->addLayout(row);

    ok_ = window("releaseOKPanel", "Released");
    auto* okv = new QVBoxLayout(ok_);
    okv->addWidget(new QLabel("Every gateway has taken the picture down.", ok_));
    okv->addWidget(button(ok_, "doCloseReleaseOK", "OK", action_), 0, Qt::AlignRight);

    fail_ = window("releaseFailDlg", "Release not confirmed");
    failTable_ = new QTableWidget(0, 2, fail_);
    failTable_->setObjectName("release_fail");
    failTable_->setHorizontalHeaderLabels({"Gateway", "Address"});
    failTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    failTable_->verticalHeader()->hide();
    failTable_->horizontalHeader()->setStretchLastSection(true);
    failTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* frow = new QHBoxLayout;
    frow->addStretch();
    frow->addWidget(button(fail_, "doCloseFailDlg", "Give up", action_));
    frow->addWidget(button(fail_, "retryRelease", "Retry", action_));
    auto* fv = new QVBoxLayout(fail_);
    fv->addWidget(new QLabel("These gateways did not confirm that the picture was taken down:", fail_));
    fv->addWidget(failTable_);
    fv->addLayout(frow);

    // Their close buttons act as their cancel buttons, so no flag stays set.
    for (QWidget* w : {check_, ok_, fail_}) w->installEventFilter(this);
}

void QtBroadcastPort::centre(QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    w->adjustSize();
    const QRect avail = screen->availableGeometry();
    QRect frame = w->frameGeometry();
    frame.moveCenter(avail.center());
    // A window larger than the screen keeps its top-left corner on it.
    frame.moveLeft(std::max(avail.left(), frame.left()));
    frame.moveTop(std::max(avail.top(), frame.top()));
    w->move(frame.topLeft());
}

QtBroadcastPort::~QtBroadcastPort() {
    delete check_;
    delete ok_;
    delete fail_;
    delete ownArea_;
}

bool QtBroadcastPort::eventFilter(QObject* watched, QEvent* event) {
    // Every window of the broadcast opens in the middle of the screen, not
    // where the last one was (nor in the corner, without a window manager).
    if (event->type() == QEvent::Show && !event->spontaneous() &&
        (watched == check_ || watched == ok_ || watched == fail_ || watched == bcDlg_))
        centre(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::Close && watched == bcDlg_) {
        // Closing goes through the window's own Close, which takes a picture
        // on show down first.
        event->ignore();
        QMetaObject::invokeMethod(
                this, [this] { action_("closebroadcast"); }, Qt::QueuedConnection);
        return true;
    }
    if (event->type() == QEvent::Close) {
        const char* act = watched == check_  ? "doCloseChkDlg"
                          : watched == fail_ ? "doCloseFailDlg"
                                             : "doCloseReleaseOK";
        if (watched == check_ || watched == fail_ || watched == ok_) {
            QMetaObject::invokeMethod(
                    this, [this, act] { action_(act); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

views::VXCanvasView* QtBroadcastPort::canvasView() const {
    return qobject_cast<views::VXCanvasView*>(QtUiPort::findControl("canvasView"));
}

void QtBroadcastPort::attach(media::CanvasModel& canvas, media::CanvasPresenting& presenting,
                             media::ExtraGateways& extra) {
    if ((bcDlg_ = QtUiPort::findWindow("BCDlg"))) bcDlg_->installEventFilter(this);
    auto* view = canvasView();
    if (!view) return;
    view->set_senddesk(qobject_cast<QAbstractButton*>(QtUiPort::findControl("sendDesk")));
    view->set_sendfile(qobject_cast<QAbstractButton*>(QtUiPort::findControl("sendFile")));
    view->attach(&canvas, &presenting, &extra);
    canvas.deselectAll();  // the send buttons start "off"
}

void QtBroadcastPort::releaseCanvas() {
    if (bcDlg_) bcDlg_->removeEventFilter(this);
    bcDlg_ = nullptr;
    if (auto* view = canvasView()) view->attach(nullptr, nullptr, nullptr);
}

void QtBroadcastPort::fillCanvas(const std::vector<std::string>& nameList) {
    if (auto* view = canvasView()) view->addServers(nameList);
}

std::optional<std::string> QtBroadcastPort::chooseJpegFile() {
    const QString path =
            QFileDialog::getOpenFileName(nullptr, "Send a picture", QDir::homePath(), "JPEG pictures (*.jpg *.jpeg)");
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

void QtBroadcastPort::showPreview(const media::Image32& image) {
    // Our pixels are blue, green, red, filler: Qt's RGB32 on this little-endian
    // host, which wants the filler at 0xFF. A screen read-back leaves it 0,
    // and a scaled draw would take that for transparency.
    QImage picture(image.width, image.height, QImage::Format_RGB32);
    if (!picture.isNull() && image.pixels.size() >= std::size_t(image.width) * image.height * 4) {
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* src = &image.pixels[std::size_t(y) * image.width * 4];
            auto* dst = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < image.width; ++x, src += 4) dst[x] = qRgb(src[2], src[1], src[0]);
        }
    }
    std::optional<QImage> fitted;
    if (!picture.isNull()) fitted = views::imageByScalingProportionallyToSize(picture, QSize(320, 240));
    if (fitted) {
        // Where the picture does not reach, the preview is black, as the frame sent is.
        QImage opaque(fitted->size(), QImage::Format_RGB32);
        opaque.fill(Qt::black);
        QPainter p(&opaque);
        p.drawImage(0, 0, *fitted);
        p.end();
        checkImage_->setPixmap(QPixmap::fromImage(opaque));
    } else {
        checkImage_->clear();
    }
}

void QtBroadcastPort::setFailList(const std::vector<media::BroadcastTarget>& rows) {
    failTable_->setRowCount(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        failTable_->setItem(int(i), 0, new QTableWidgetItem(QString::fromStdString(rows[i].name)));
        failTable_->setItem(int(i), 1, new QTableWidgetItem(QString::fromStdString(rows[i].address)));
    }
}

platform::PixelRect QtBroadcastPort::screenFrame() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect g = s->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

AreaFrame* QtBroadcastPort::areaFrame() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<AreaFrame*>(w); frame && frame != ownArea_) return frame;
    if (!ownArea_) ownArea_ = new AreaFrame([this] { return screenFrame(); }, nullptr);
    return ownArea_;
}

void QtBroadcastPort::showAreaFrame(const platform::PixelRect& area) {
    AreaFrame* w = areaFrame();
    const int band = AreaFrame::kBand;
    QRect frame(area.x - band, area.y - band, area.width + 2 * band, area.height + 2 * band);
    // The area stays on the screen (the band may reach past its edge).
    const platform::PixelRect s = screenFrame();
    if (!s.empty()) {
        const QRect screen(s.x, s.y, s.width, s.height);
        w->setMaximumSize(screen.width() + 2 * band, screen.height() + 2 * band);
        frame.setWidth(std::min(frame.width(), screen.width() + 2 * band));
        frame.setHeight(std::min(frame.height(), screen.height() + 2 * band));
        QRect inside = frame.adjusted(band, band, -band, -band);
        if (inside.right() > screen.right()) inside.moveRight(screen.right());
        if (inside.bottom() > screen.bottom()) inside.moveBottom(screen.bottom());
        if (inside.left() < screen.left()) inside.moveLeft(screen.left());
        if (inside.top() < screen.top()) inside.moveTop(screen.top());
        frame = inside.adjusted(-band, -band, band, band);
    }
    w->setGeometry(frame);
    w->show();
    w->raise();
    w->report();
}

platform::PixelRect QtBroadcastPort::captureRange() { return areaFrame()->area(); }

void QtBroadcastPort::hideAreaFrame() { areaFrame()->hide(); }

std::optional<std::pair<int, int>> QtBroadcastPort::pointer() {
    const QPoint p = QCursor::pos();
    return std::pair{p.x(), p.y()};
}

}  // namespace zev::app
