#include "views/skinned_window.h"

#include <QBitmap>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

#include "views/image_button.h"
#include "views/named_image.h"

namespace zev::views {

void paintBackground(QPainter& painter, const QSize& size, const QImage& image) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!image.isNull()) {
        painter.setClipRect(QRect(QPoint(0, 0), size));
        painter.drawImage(QPoint(0, size.height() - image.height()), image);
    }
    painter.restore();
}

BackgroundView::BackgroundView(QWidget* window, const QString& imageName)
    : QObject(window), window_(window), imageName_(imageName), image_(namedImage(imageName)) {
    setObjectName(window->objectName() + QStringLiteral("Background"));
    window->installEventFilter(this);
    window->update();
}

bool BackgroundView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter p(window_);
        paintBackground(p, window_->size(), image_);
        return false;  // the window's own painting (none for a plain widget) follows
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) return false;
        dragging_ = true;
        pressGlobal_ = e->globalPosition().toPoint();
        startPos_ = window_->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return false;
        // No bound: the window follows the pointer anywhere, also off the screen.
        window_->move(startPos_ + (e->globalPosition().toPoint() - pressGlobal_));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!dragging_ || e->button() != Qt::LeftButton) return false;
        dragging_ = false;
        return true;
    }
    default:
        return false;
    }
}

BackgroundView* skinWindow(QWidget* window, const QString& backgroundImage) {
    window->setWindowFlags(window->windowFlags() | Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setAutoFillBackground(false);
    window->setWindowOpacity(1.0);
    window->setProperty("zevBackground", backgroundImage);
    auto* view = new BackgroundView(window, backgroundImage);
    const QImage& image = view->image();
    if (!image.isNull()) {
        window->setFixedSize(image.size());
        // Shape: every pixel the image covers with some alpha. Without a
        // compositing manager the rest would show black; with one the shape
        // also lets clicks on fully transparent pixels reach the window behind.
        const QImage alpha = image.convertToFormat(QImage::Format_ARGB32);
        QRegion shape;
        for (int y = 0; y < alpha.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
            int x = 0;
            while (x < alpha.width()) {
                while (x < alpha.width() && qAlpha(row[x]) == 0) ++x;
                const int start = x;
                while (x < alpha.width() && qAlpha(row[x]) != 0) ++x;
                if (x > start) shape += QRect(start, y, x - start, 1);
            }
        }
        window->setMask(shape);
    }
    return view;
}

BackgroundView* backgroundOf(const QWidget* window) {
    return window ? window->findChild<BackgroundView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace zev::views

namespace zev::views {
namespace {

// Keeps a label's text equal to its window's title.
class TitleFollower : public QObject {
public:
    TitleFollower(QWidget* window, QLabel* label) : QObject(label), window_(window), label_(label) {
        window->installEventFilter(this);
        label->setText(window->windowTitle());
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::WindowTitleChange) label_->setText(window_->windowTitle());
        return false;
    }

private:
    QWidget* window_;
    QLabel* label_;
};

}  // namespace

QLabel* titleLabel(QWidget* window) {
    auto* l = new QLabel(window);
    l->setObjectName(window->objectName() + QStringLiteral("Title"));
    l->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    new TitleFollower(window, l);
    return l;
}

HoverButton* windowButton(QWidget* window, WindowAction action, const QString& normal, const QString& hover,
                          const QString& pressed) {
    auto* b = new HoverButton(normal, hover, pressed, window);
    b->setProperty("zevWindowButton", true);
    b->setFocusPolicy(Qt::NoFocus);
    if (action == WindowAction::Close) {
        b->setObjectName(window->objectName() + QStringLiteral("CloseButton"));
        QObject::connect(b, &QAbstractButton::clicked, window, [window] { window->close(); });
    } else {
        b->setObjectName(window->objectName() + QStringLiteral("MinimiseButton"));
        QObject::connect(b, &QAbstractButton::clicked, window, [window] { window->showMinimized(); });
    }
    return b;
}

namespace {

// Places the header's title and buttons along the window's top whenever its size changes.
class HeaderPlacer : public QObject {
public:
    HeaderPlacer(QWidget* window, int height, QLabel* title, QWidget* minimise, QWidget* close)
        : QObject(window), window_(window), height_(height), title_(title), min_(minimise), close_(close) {
        window->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) place();
        return false;
    }

private:
    void place() {
        const QSize c = close_->sizeHint(), m = min_->sizeHint();
        const int right = window_->width() - 8;
        close_->setGeometry(right - c.width(), (height_ - c.height()) / 2, c.width(), c.height());
        min_->setGeometry(close_->x() - 6 - m.width(), (height_ - m.height()) / 2, m.width(), m.height());
        title_->setGeometry(14, 0, std::max(0, min_->x() - 20), height_);
    }

    QWidget* window_;
    int height_;
    QLabel* title_;
    QWidget* min_;
    QWidget* close_;
};

}  // namespace

void addWindowHeader(QWidget* window, int height, const WindowButtonImages& images) {
    if (QLayout* l = window->layout()) {
        QMargins m = l->contentsMargins();
        m.setTop(m.top() + height);
        l->setContentsMargins(m);
    }
    QLabel* title = titleLabel(window);
    auto* min =
            windowButton(window, WindowAction::Minimise, images.minimise[0], images.minimise[1], images.minimise[2]);
    auto* close = windowButton(window, WindowAction::Close, images.close[0], images.close[1], images.close[2]);
    new HeaderPlacer(window, height, title, min, close);
}

}  // namespace zev::views
