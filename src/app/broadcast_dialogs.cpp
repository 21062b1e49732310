#include "app/broadcast_dialogs.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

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
    failTable_ = new QTableWidget(0, 1, fail_);
    failTable_->setObjectName("release_fail");
    failTable_->setHorizontalHeaderLabels({"Gateway"});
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

QtBroadcastPort::~QtBroadcastPort() {
    delete check_;
    delete ok_;
    delete fail_;
    delete ownArea_;
}

bool QtBroadcastPort::eventFilter(QObject* watched, QEvent* event) {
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
    auto* view = canvasView();
    if (!view) return;
    view->set_senddesk(qobject_cast<QAbstractButton*>(QtUiPort::findControl("sendDesk")));
    view->set_sendfile(qobject_cast<QAbstractButton*>(QtUiPort::findControl("sendFile")));
    view->attach(&canvas, &presenting, &extra);
    canvas.deselectAll();  // the send buttons start "off"
}

void QtBroadcastPort::detach() {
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
    // Our pixels are blue, green, red, filler: Qt's RGB32 on this little-endian host.
    const QImage picture(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGB32);
    if (auto fitted = views::imageByScalingProportionallyToSize(picture, QSize(320, 240)))
        checkImage_->setPixmap(QPixmap::fromImage(*fitted));
    else
        checkImage_->clear();
    if (QScreen* s = QGuiApplication::primaryScreen())
        check_->move(s->availableGeometry().center() - check_->rect().center());
}

void QtBroadcastPort::setFailList(const std::vector<std::string>& rows) {
    failTable_->setRowCount(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        failTable_->setItem(int(i), 0, new QTableWidgetItem(QString::fromStdString(rows[i])));
}

platform::PixelRect QtBroadcastPort::screenFrame() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect g = s->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

QWidget* QtBroadcastPort::areaFrame() {
    if (QWidget* w = QtUiPort::findWindow("VCDlg")) return w;
    if (!ownArea_) {
        ownArea_ = window("VCDlg", "Area to send: move and size this frame, then press Send desktop again");
        ownArea_->setWindowOpacity(0.35);
        ownArea_->setStyleSheet("background-color: #3070c0;");
    }
    return ownArea_;
}

void QtBroadcastPort::showAreaFrame(const platform::PixelRect& r) {
    QWidget* w = areaFrame();
    w->setGeometry(r.x, r.y, r.width, r.height);
    w->show();
    w->raise();
}

platform::PixelRect QtBroadcastPort::captureRange() {
    const QRect g = areaFrame()->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void QtBroadcastPort::hideAreaFrame() { areaFrame()->hide(); }

std::optional<std::pair<int, int>> QtBroadcastPort::pointer() {
    const QPoint p = QCursor::pos();
    return std::pair{p.x(), p.y()};
}

}  // namespace zev::app
