#include "media/canvas_item.h"

#include <algorithm>
#include <cstdio>

namespace zev::media {

CanvasRect CanvasRect::united(const CanvasRect& o) const {
    if (o.isEmpty()) return *this;
    if (isEmpty()) return o;
    const float x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

bool CanvasRect::intersects(const CanvasRect& o) const {
    return !isEmpty() && !o.isEmpty() && x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
}

std::string VXCanvasItem::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "CanvasItem: <%p> %u", static_cast<const void*>(this), layer_);
    return buf;
}

void VXCanvasItem::notify(const std::string& key) {
    if (observer_) observer_(*this, key);
}

void VXCanvasItem::setLayer(uint32_t layer) {
    layer_ = layer;
    notify("layer");
}

void VXCanvasItem::setSelected(bool selected) {
    selected_ = selected;
    notify("selected");
}

void VXCanvasItem::setDefaultImage(std::shared_ptr<const void> image) {
    image_ = std::move(image);
    notify("defaultImage");
}

void VXCanvasItem::setFilesystemPath(const std::string& path) {
    path_ = path;
    std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (last.size() > 4 && last.compare(last.size() - 4, 4, ".app") == 0) last.resize(last.size() - 4);
    label_ = last;
}

void VXCanvasItem::setBounds(const CanvasRect& r) {
    coreSetBounds(r);
    notify("bounds");
}

void VXCanvasItem::coreSetBounds(const CanvasRect& r) {
    bounds_ = r;
    flippedBounds_ = {r.x, r.y - r.height, r.width, r.height};
    rectForLabelDrawing_ = {r.x + r.width + 5, (r.y - r.height) + (r.height - 30) / 2, 350, 30};
    flippedBoundsWithLabel_ = flippedBounds_.united(rectForLabelDrawing_);
    boundsWithLabel_ = bounds_.united({r.x, r.y + r.height + 5, r.width, 50});
}

}  // namespace zev::media
