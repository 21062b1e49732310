// One entry of the gateway canvas: a gateway drawn as a square icon with a
// two-line label (name and address) to its right. The icon's rectangle is
// set; the rectangles for drawing, hit testing and sizing follow from it.
// Observers hear of changes to "selected", "layer", "defaultImage" and "bounds".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zev::media {

struct CanvasRect {
    float x = 0, y = 0, width = 0, height = 0;
    float maxX() const { return x + width; }
    float maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // The smallest rectangle holding both (an empty one does not count).
    CanvasRect united(const CanvasRect& o) const;
    // Half-open: the left and top edges belong to the rectangle, the right and bottom ones do not.
    bool contains(float px, float py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }
    bool intersects(const CanvasRect& o) const;
    bool operator==(const CanvasRect&) const = default;
};

class VXCanvasItem {
public:
    using Observer = std::function<void(VXCanvasItem& item, const std::string& key)>;

    static std::shared_ptr<VXCanvasItem> canvasItem() { return std::make_shared<VXCanvasItem>(); }

    // "CanvasItem: <address> layer".
    std::string description() const;

    uint32_t layer() const { return layer_; }
    void setLayer(uint32_t layer);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The icon, held by the view as an opaque image (shared, drawn flipped).
    std::shared_ptr<const void> defaultImage() const { return image_; }
    void setDefaultImage(std::shared_ptr<const void> image);
    const std::string& filesystemPath() const { return path_; }
    // Also sets the label to the path's last part (without ".app").
    void setFilesystemPath(const std::string& path);
    const std::string& label() const { return label_; }
    void setLabel(const std::string& label) { label_ = label; }
    const std::map<std::string, std::string>& properties() const { return properties_; }
    void setProperties(std::map<std::string, std::string> p) { properties_ = std::move(p); }

    const CanvasRect& bounds() const { return bounds_; }
    void setBounds(const CanvasRect& r);
    void setBoundsWithoutNotification(const CanvasRect& r) { coreSetBounds(r); }
    const CanvasRect& flippedBounds() const { return flippedBounds_; }
    const CanvasRect& rectForLabelDrawing() const { return rectForLabelDrawing_; }
    const CanvasRect& boundsWithLabel() const { return boundsWithLabel_; }
    const CanvasRect& flippedBoundsWithLabel() const { return flippedBoundsWithLabel_; }
    float width() const { return flippedBoundsWithLabel_.width; }
    float height() const { return flippedBoundsWithLabel_.height; }
    float minX() const { return flippedBoundsWithLabel_.x; }
    float minY() const { return flippedBoundsWithLabel_.y; }
    float maxX() const { return flippedBoundsWithLabel_.maxX(); }
    float maxY() const { return flippedBoundsWithLabel_.maxY(); }

    // One observer (the canvas); empty to stop observing.
    void setObserver(Observer o) { observer_ = std::move(o); }

private:
    void coreSetBounds(const CanvasRect& r);
    void notify(const std::string& key);

    std::string path_;
    std::string label_;
    CanvasRect bounds_, flippedBounds_, boundsWithLabel_, flippedBoundsWithLabel_, rectForLabelDrawing_;
    bool selected_ = false;
    uint32_t layer_ = 0;
    std::shared_ptr<const void> image_;
    std::map<std::string, std::string> properties_;
    Observer observer_;
};

}  // namespace zev::media
