#include "views/canvas_drawing.h"

#include <QPainter>

#include <algorithm>

namespace zev::views {

QPainterPath bezierPathWithRoundRectInRect(const QRectF& rect, float radius) {
    const double r = std::max(0.0, std::min<double>(radius, 0.5 * std::min(rect.width(), rect.height())));
    QPainterPath path;
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Four quarter circles around the inner rectangle, joined by straight edges.
    const QRectF inner = rect.adjusted(r, r, -r, -r);
    path.moveTo(rect.left(), inner.top());
    path.arcTo(QRectF(inner.left() - r, inner.top() - r, 2 * r, 2 * r), 180, -90);
    path.arcTo(QRectF(inner.right() - r, inner.top() - r, 2 * r, 2 * r), 90, -90);
    path.arcTo(QRectF(inner.right() - r, inner.bottom() - r, 2 * r, 2 * r), 0, -90);
    path.arcTo(QRectF(inner.left() - r, inner.bottom() - r, 2 * r, 2 * r), 270, -90);
    path.closeSubpath();
    return path;
}

QRectF proportionalPictureRect(double iw, double ih, double W, double H) {
    if (iw <= 0 || ih <= 0) return {};
    if (iw == W && ih == H) return {0, 0, W, H};
    const double fx = W / iw, fy = H / ih, f = std::min(fx, fy);
    const double pw = iw * f, ph = ih * f;
    double x = 0, y = 0;
    if (fy > fx) y = (H - ph) / 2;
    if (fx > fy) x = (W - pw) / 2;
    return {x, y, pw, ph};
}

std::optional<QImage> imageByScalingProportionallyToSize(const QImage& image, const QSize& size, bool flipped,
                                                         bool addFrame, bool addShadow) {
    (void)flipped;
    (void)addFrame;
    (void)addShadow;
    if (image.isNull() || size.isEmpty()) return std::nullopt;
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(proportionalPictureRect(image.width(), image.height(), size.width(), size.height()), image);
    p.end();
    return out;
}

}  // namespace zev::views
