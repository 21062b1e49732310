// Drawing helpers of the gateway canvas and the broadcast previews: a rounded
// rectangle, a proportional image fit, and the fit's geometry.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSize>

#include <optional>

namespace zev::views {

// A closed rounded rectangle; the radius is limited to half the shorter side
// (0 gives the plain rectangle, half the shorter side a stadium).
QPainterPath bezierPathWithRoundRectInRect(const QRectF& rect, float radius);

// Where an iw x ih picture goes inside W x H, scaled proportionally and centred
// along the direction with room to spare.
QRectF proportionalPictureRect(double iw, double ih, double W, double H);

// A new W x H image with `image` drawn into its proportional rectangle (smooth
// interpolation, the rest transparent); nothing for an invalid image. Qt's
// images always have their origin at the top left, so `flipped` (an origin at
// the top left) draws the same picture; frames and shadows are not drawn.
std::optional<QImage> imageByScalingProportionallyToSize(const QImage& image, const QSize& size, bool flipped = false,
                                                         bool addFrame = false, bool addShadow = false);

}  // namespace zev::views
