#include "views/image_button.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "views/named_image.h"

namespace zev::views {

QImage darkenedImage(const QImage& image, const QColor& color) {
    if (image.isNull()) return {};
    const QColor c = color.toRgb();
    const float comp[3] = {float(c.redF()), float(c.greenF()), float(c.blueF())};
    int d[3];
    for (int i = 0; i < 3; ++i) d[i] = static_cast<int>(256.0f - 255.0f * comp[i]);
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            o[x] = qRgba(std::max(0, qRed(in[x]) - d[0]), std::max(0, qGreen(in[x]) - d[1]),
                         std::max(0, qBlue(in[x]) - d[2]), qAlpha(in[x]));
    }
    return out;
}

// ---- ImageButton

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) { setAttribute(Qt::WA_NoSystemBackground); }

void ImageButton::setImageName(const QString& name) {
    imageName_ = name;
    image_ = namedImage(name);
    updateGeometry();
    update();
}

void ImageButton::setAlternateImageName(const QString& name) {
    alternateName_ = name;
    alternate_ = namedImage(name);
    update();
}

void ImageButton::setImages(const QString& image, const QString& alternate) {
    setImageName(image);
    setAlternateImageName(alternate);
}

QSize ImageButton::sizeHint() const { return image_.isNull() ? QSize(32, 32) : image_.size(); }

void ImageButton::drawImage(QPainter& p, const QImage& img, qreal opacity) const {
    if (img.isNull()) return;
    p.setOpacity(opacity);
    p.drawImage(QPoint(0, 0), img);
    p.setOpacity(1.0);
}

void ImageButton::drawTitle(QPainter& p, int offset) const {
    // A disabled button's caption fades with its image, so the user sees
    // which buttons work.
    p.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    p.drawText(rect().translated(0, offset), Qt::AlignCenter | Qt::TextWordWrap, text());
    p.setOpacity(1.0);
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& img = isDown() && !alternate_.isNull() ? alternate_ : image_;
    drawImage(p, img, isEnabled() ? 1.0 : kDisabledOpacity);
    if (!text().isEmpty()) {
        p.setPen(titleColor_);
        drawTitle(p, titleOffset_);
    }
}

HoverButton::HoverButton(const QString& exitImage, const QString& entryImage, const QString& pressedImage,
                         QWidget* parent)
    : ImageButton(parent), exit_(exitImage), entry_(entryImage) {
    setImages(exitImage, pressedImage);
}

void HoverButton::enterEvent(QEnterEvent* e) {
    ImageButton::enterEvent(e);
    setImageName(entry_);
}

void HoverButton::leaveEvent(QEvent* e) {
    ImageButton::leaveEvent(e);
    setImageName(exit_);
}

// ---- the one holder of a window's pointer moves

class HoverClaim : public QObject {
public:
    explicit HoverClaim(QWidget* window) : QObject(window) { setObjectName(QStringLiteral("zevHoverClaim")); }

    static HoverClaim* of(const QWidget* w, bool create) {
        QWidget* window = w ? w->window() : nullptr;
        if (!window) return nullptr;
        auto* c = window->findChild<HoverClaim*>(QStringLiteral("zevHoverClaim"), Qt::FindDirectChildrenOnly);
        if (!c && create) c = new HoverClaim(window);
        return c;
    }

    // The entry: the moves are this button's now if nobody holds them, else at the holder's exit.
    void enter(AlphaButton* b) {
        if (!holder)
            holder = b;
        else if (holder != b && !waiting.contains(b))
            waiting.append(b);
    }

    // The exit: the holder gives the moves back and the longest waiting button still entered takes them.
    void exit(AlphaButton* b) {
        waiting.removeAll(b);
        if (holder != b) return;
        holder = nullptr;
        while (!waiting.isEmpty()) {
            QPointer<AlphaButton> next = waiting.takeFirst();
            if (next && next->entered_) {
                holder = next;
                break;
            }
        }
    }

    QPointer<AlphaButton> holder;
    QList<QPointer<AlphaButton>> waiting;
};

// ---- AlphaButton

AlphaButton::AlphaButton(int hitThreshold, QWidget* parent) : ImageButton(parent), threshold_(hitThreshold) {
    setMouseTracking(true);
}

int AlphaButton::alphaAt(QPointF p) const {
    const QImage& img = image();
    if (img.isNull() || !img.hasAlphaChannel()) return -1;
    // Column and row truncated toward zero, as the point is one pixel per point.
    const int col = static_cast<int>(p.x());
    const int row = static_cast<int>(p.y());
    if (col < 0 || row < 0 || col >= img.width() || row >= img.height()) return 0;
    return qAlpha(img.pixel(col, row));
}

bool AlphaButton::hitButton(const QPoint& p) const {
    if (!rect().contains(p)) return false;
    const int a = alphaAt(p);
    return a < 0 || a > threshold_;
}

bool AlphaButton::holdsMoves() const {
    HoverClaim* c = HoverClaim::of(this, false);
    return c && c->holder == this;
}

AlphaButton* AlphaButton::moveHolder(const QWidget* window) {
    HoverClaim* c = HoverClaim::of(window, false);
    return c ? c->holder.data() : nullptr;
}

void AlphaButton::setState(bool on) {
    if (state_ == on) return;
    state_ = on;
    update();
}

void AlphaButton::enterEvent(QEnterEvent* e) {
    ImageButton::enterEvent(e);
    entered_ = true;
    HoverClaim::of(this, true)->enter(this);
}

void AlphaButton::leaveEvent(QEvent* e) {
    ImageButton::leaveEvent(e);
    entered_ = false;
    if (HoverClaim* c = HoverClaim::of(this, false)) c->exit(this);
    hoverEnded();
}

void AlphaButton::mouseMoveEvent(QMouseEvent* e) {
    if (forwardTo_ && forward(e)) return;
    if (e->buttons() == Qt::NoButton) {
        // The moves go to whichever button holds them, which may not be this one.
        if (AlphaButton* h = moveHolder(this)) h->hoverMoved(h->mapFromGlobal(e->globalPosition()));
        e->accept();
        return;
    }
    ImageButton::mouseMoveEvent(e);
}

QWidget* AlphaButton::widgetBelow(QPoint parentPos) const {
    QWidget* parent = parentWidget();
    if (!parent) return nullptr;
    const QObjectList& siblings = parent->children();
    int i = int(siblings.indexOf(const_cast<AlphaButton*>(this)));
    while (--i >= 0) {
        auto* w = qobject_cast<QWidget*>(siblings.at(i));
        if (!w || w->isWindow() || w->isHidden() || !w->geometry().contains(parentPos)) continue;
        const QPoint local = w->mapFromParent(parentPos);
        if (auto* b = qobject_cast<AlphaButton*>(w)) {
            if (b->hitButton(local)) return b;
            continue;
        }
        QWidget* deepest = w->childAt(local);
        return deepest ? deepest : w;
    }
    return nullptr;
}

bool AlphaButton::forward(QMouseEvent* e) {
    QWidget* to = forwardTo_;
    if (!to) return false;
    const QPointF local = to->mapFromGlobal(e->globalPosition());
    QMouseEvent copy(e->type(), local, e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                     e->modifiers(), e->pointingDevice());
    QCoreApplication::sendEvent(to, &copy);
    if (e->type() == QEvent::MouseButtonRelease && e->buttons() == Qt::NoButton) forwardTo_ = nullptr;
    e->accept();
    return true;
}

void AlphaButton::mousePressEvent(QMouseEvent* e) {
    if (hitButton(e->position().toPoint())) {
        ImageButton::mousePressEvent(e);
        return;
    }
    // A press on a transparent pixel belongs to what lies behind: a sibling
    // under it, else the parent (on a skinned window, a drag of the window).
    if (e->button() == Qt::LeftButton) {
        if (QWidget* below = widgetBelow(mapToParent(e->position().toPoint()))) {
            forwardTo_ = below;
            forward(e);
            return;
        }
    }
    e->ignore();
}

void AlphaButton::mouseReleaseEvent(QMouseEvent* e) {
    if (forwardTo_ && forward(e)) return;
    ImageButton::mouseReleaseEvent(e);
}

void AlphaButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled()) {
        drawImage(p, image(), kDisabledOpacity);
    } else {
        const bool pressed = isDown();
        const bool lit = pressed || (showsState_ && state_);
        if (lit) {
            const QImage& img = alternateImage().isNull() ? image() : alternateImage();
            if (pressed && showsState_)
                drawImage(p, darkenedImage(img, PresentToolButton::highlightColor()), 1.0);
            else
                drawImage(p, img, 1.0);
        } else {
            drawImage(p, image(), 1.0);
        }
    }
    if (drawsTitle() && !text().isEmpty()) {
        p.setPen(QColor::fromRgbF(0.5, 0.5, 0.5));
        drawTitle(p, 5);
    }
}

// ---- PresentToolButton

namespace {
PresentButtonHooks& hookStore() {
    static PresentButtonHooks h;
    return h;
}
}  // namespace

PresentToolButton::PresentToolButton(int tag, QWidget* parent) : AlphaButton(kHitThreshold, parent), tag_(tag) {}

void PresentToolButton::setHooks(PresentButtonHooks hooks) { hookStore() = std::move(hooks); }
const PresentButtonHooks& PresentToolButton::hooks() { return hookStore(); }
QColor PresentToolButton::highlightColor() { return QColor(181, 213, 255); }

bool PresentToolButton::checkPointOnImage(QPointF parentPoint) const {
    const QRectF frame(geometry());
    if (!frame.contains(parentPoint)) return false;
    return alphaAt(parentPoint - frame.topLeft()) > kToolTipThreshold;
}

bool PresentToolButton::checkPointOnImageAndReturn(QPointF p) {
    const auto& h = hooks();
    if (alphaAt(p) > kToolTipThreshold) {
        if (h.returnButton) h.returnButton(tag_, myToolTip_);
        return true;
    }
    if (h.returnPoint) h.returnPoint(tag_, p + QPointF(geometry().topLeft()));
    return false;
}

void PresentToolButton::setButtonImage(bool normal) {
    static const char* const suffix[] = {nullptr, "5", "6", "8", "7", nullptr, "2", "3", "4"};
    QString s;
    if (tag_ == 5) {
        const auto& h = hooks();
        s = h.fullScreenRunning && h.fullScreenRunning() ? QStringLiteral("1-1") : QStringLiteral("1");
    } else if (tag_ >= 1 && tag_ <= 8) {
        s = QString::fromLatin1(suffix[tag_]);
    } else {
        return;  // the quality buttons keep their image
    }
    setImageName((normal ? QStringLiteral("off-") : QStringLiteral("move-")) + s);
}

void PresentToolButton::hoverMoved(QPointF p) {
    setState(checkPointOnImageAndReturn(p));
    if (!entered_) return;  // outside an entry a move changes the state and the tooltip, not the image
    const int a = alphaAt(p);
    setButtonImage(!(a < 0 || a > kHitThreshold));
}

void PresentToolButton::hoverEnded() { setButtonImage(true); }

// ---- PresentMenuButton

PresentMenuButton::PresentMenuButton(const QString& normal, const QString& pressed, QWidget* parent)
    : AlphaButton(kHitThreshold, parent), normal_(normal) {
    setImages(normal, pressed);
}

void PresentMenuButton::hoverMoved(QPointF p) {
    if (!entered_) return;
    const int a = alphaAt(p);
    // Away from its opaque pixels the button looks as it does while the pointer is away.
    setImageName(a < 0 || a > kHitThreshold ? QStringLiteral("move-m") : normal_);
}

void PresentMenuButton::hoverEnded() { setImageName(normal_); }

}  // namespace zev::views
