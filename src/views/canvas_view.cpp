#include "views/canvas_view.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "views/canvas_drawing.h"

namespace zev::views {
namespace {

QRectF qrect(const media::CanvasRect& r) { return {r.x, r.y, r.width, r.height}; }

QScrollArea* scrollAreaOf(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* s = qobject_cast<QScrollArea*>(p)) return s;
    return nullptr;
}

}  // namespace

VXCanvasView::VXCanvasView(QWidget* parent) : QWidget(parent) {
    setObjectName("canvasView");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VXCanvasView::~VXCanvasView() {
    if (model_) {
        model_->changed = nullptr;
        model_->sendButtons = nullptr;
    }
}

void VXCanvasView::attach(media::CanvasModel* model, media::CanvasPresenting* presenting, media::ExtraGateways* extra) {
    if (model_) {
        model_->changed = nullptr;
        model_->sendButtons = nullptr;
    }
    model_ = model;
    presenting_ = presenting;
    extra_ = extra;
    if (model_) {
        model_->changed = [this] { recalculateFrameSize(); };
        model_->sendButtons = [this](const media::SendButtonImages& i) { applySendButtons(i); };
    }
    if (auto* s = scrollAreaOf(this)) s->viewport()->installEventFilter(this);
    recalculateFrameSize();
}

void VXCanvasView::setBackgroundColor(const QColor& c) {
    background_ = c;
    update();
}

void VXCanvasView::setItemLabelColor(const QColor& c) {
    labelColor_ = c;
    update();
}

QImage VXCanvasView::gatewayIcon(int itemWidth) {
    const QImage source(QStringLiteral(":/images/1-off_09.png"));
    auto scaled = imageByScalingProportionallyToSize(source, QSize(itemWidth, itemWidth), true);
    if (scaled) return *scaled;
    QImage blank(itemWidth, itemWidth, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

void VXCanvasView::addServers(const std::vector<std::string>& nameList) {
    if (!model_) return;
    auto icon = std::make_shared<const QImage>(gatewayIcon(int(model_->itemWidth())));
    model_->addServers(nameList, std::static_pointer_cast<const void>(icon));
}

void VXCanvasView::recalculateFrameSize() {
    if (resizing_) return;
    QScrollArea* s = scrollAreaOf(this);
    if (!s || !model_) {
        update();
        return;
    }
    resizing_ = true;
    const QSize visible = s->viewport()->size();
    const auto [w, h] = model_->recalculateFrameSize(float(visible.width()), float(visible.height()));
    resize(int(std::ceil(w)), int(std::ceil(h)));
    resizing_ = false;
    update();
}

bool VXCanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) recalculateFrameSize();
    return QWidget::eventFilter(watched, event);
}

void VXCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), background_);
    if (!model_) return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    font.setBold(true);
    p.setFont(font);
    for (const auto& item : media::sortedItems(model_->canvasItems(), media::ascendingDescriptorsForKeys({"layer"}))) {
        const QRectF icon = qrect(item->flippedBounds());
        if (item->isSelected()) p.fillPath(bezierPathWithRoundRectInRect(icon, 8), QColor(77, 77, 77, 77));
        if (auto image = std::static_pointer_cast<const QImage>(item->defaultImage())) p.drawImage(icon, *image);
        const QRectF label = qrect(item->rectForLabelDrawing());
        const QString text = QString::fromStdString(item->label());
        if (shadow_) {
            p.save();
            p.setPen(QColor(0, 0, 0, 128));
            p.drawText(label.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, text);
            p.restore();
        }
        p.setPen(labelColor_);
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

void VXCanvasView::mousePressEvent(QMouseEvent* event) {
    if (!model_) return;
    const QPointF at = event->position();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (presenting_ && extra_) {
        model_->mouseDown(float(at.x()), float(at.y()), shift, *presenting_, *extra_);
    }
}

void VXCanvasView::mouseReleaseEvent(QMouseEvent*) { update(); }

void VXCanvasView::keyPressEvent(QKeyEvent* event) { event->accept(); }

void VXCanvasView::applySendButtons(const media::SendButtonImages& images) {
    for (auto [button, name] : {std::pair{senddesk_, images.senddesk}, std::pair{sendfile_, images.sendfile}}) {
        if (!button) continue;
        const QString path = QStringLiteral(":/images/%1.png").arg(QLatin1String(name));
        button->setIcon(QIcon(path));
        button->setProperty("zevImage", QString::fromLatin1(name));
        button->setProperty("zevPressedImage", QString::fromLatin1(name));
    }
}

}  // namespace zev::views
