#include "media/canvas_model.h"

#include <algorithm>

namespace zev::media {

std::vector<SortDescriptor> ascendingDescriptorsForKeys(std::initializer_list<std::string> keys) {
    std::vector<SortDescriptor> out;
    out.reserve(5);
    for (const auto& k : keys) {
        if (k.empty()) break;
        out.push_back({k, true});
    }
    return out;
}

std::vector<SortDescriptor> descendingDescriptorsForKeys(std::initializer_list<std::string> keys) {
    auto out = ascendingDescriptorsForKeys(keys);
    for (auto& d : out) d.ascending = false;
    return out;
}

CanvasItems sortedItems(CanvasItems items, const std::vector<SortDescriptor>& by) {
    auto compare = [&](const std::shared_ptr<VXCanvasItem>& a, const std::shared_ptr<VXCanvasItem>& b) {
        for (const auto& d : by) {
            int c = 0;
            if (d.key == "layer")
                c = a->layer() < b->layer() ? -1 : a->layer() > b->layer() ? 1 : 0;
            else if (d.key == "label")
                c = a->label().compare(b->label());
            if (c != 0) return d.ascending ? c < 0 : c > 0;
        }
        return false;
    };
    std::stable_sort(items.begin(), items.end(), compare);
    return items;
}

SendButtonImages sendButtonImages(bool anySelected) {
    return anySelected ? SendButtonImages{"2-on_03", "2-on_05"} : SendButtonImages{"2-off_03", "2-off_05"};
}

std::string labelAddress(const std::string& label) {
    std::string text = label.substr(0, label.find("\x1A\n"));
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return {};
    text = text.substr(nl + 1);
    return text.substr(0, text.find('\n'));
}

CanvasModel::CanvasModel() = default;

CanvasModel::~CanvasModel() {
    for (auto& i : items_) i->setObserver({});
}

void CanvasModel::say(const std::string& line) const {
    if (log) log(line);
}

void CanvasModel::touched() {
    if (changed) changed();
}

void CanvasModel::observe(const std::shared_ptr<VXCanvasItem>& item) {
    item->setObserver([this](VXCanvasItem&, const std::string&) { touched(); });
}

void CanvasModel::addCanvasItem(std::shared_ptr<VXCanvasItem> item) { addCanvasItems({std::move(item)}); }

void CanvasModel::addCanvasItems(const CanvasItems& items) {
    for (const auto& i : items) {
        if (!i) continue;
        observe(i);
        items_.push_back(i);
    }
    touched();
}

void CanvasModel::removeCanvasItem(const std::shared_ptr<VXCanvasItem>& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    (*it)->setObserver({});
    items_.erase(it);
    selected_.erase(std::remove(selected_.begin(), selected_.end(), item), selected_.end());
    touched();
}

void CanvasModel::removeAllitem() {
    for (auto& i : items_) i->setObserver({});
    items_.clear();
    selected_.clear();
    touched();
}

void CanvasModel::selectItem(const std::shared_ptr<VXCanvasItem>& item) {
    if (!item) return;
    item->setSelected(true);
    if (std::find(selected_.begin(), selected_.end(), item) == selected_.end()) selected_.push_back(item);
}

void CanvasModel::deselectItem(const std::shared_ptr<VXCanvasItem>& item) {
    if (!item) return;
    item->setSelected(false);
    selected_.erase(std::remove(selected_.begin(), selected_.end(), item), selected_.end());
}

void CanvasModel::selectAll() {
    if (sendButtons) sendButtons(sendButtonImages(true));
    for (auto& i : items_) selectItem(i);
}

void CanvasModel::deselectAll() {
    if (sendButtons) sendButtons(sendButtonImages(false));
    for (auto& i : items_) deselectItem(i);
}

bool CanvasModel::anySelected() const {
    return std::any_of(items_.begin(), items_.end(), [](const auto& i) { return i->isSelected(); });
}

void CanvasModel::setItemWidth(uint32_t width) {
    itemWidth_ = width;
    const float s = float(width);
    for (auto& i : items_) i->setBoundsWithoutNotification({i->bounds().x, i->bounds().y, s, s});
    touched();
}

void CanvasModel::addServers(const std::vector<std::string>& nameList, std::shared_ptr<const void> icon) {
    CanvasItems added;
    const float s = float(itemWidth_);
    uint32_t layer = uint32_t(items_.size());
    for (const auto& entry : nameList) {
        auto item = VXCanvasItem::canvasItem();
        item->setLabel(entry);
        item->setDefaultImage(icon);
        item->setLayer(layer++);
        item->setBounds({0, 0, s, s});
        added.push_back(item);
    }
    addCanvasItems(added);
    arrangeByIndex();
}

void CanvasModel::arrangeByIndex() {
    float y = 10;
    for (auto& i : items_) {
        const float w = i->bounds().width, h = i->bounds().height;
        i->setBounds({10, y + h, w, h});
        y += i->height() + 5;
    }
}

std::pair<float, float> CanvasModel::recalculateFrameSize(float visibleW, float visibleH) {
    float w = visibleW, h = visibleH, minX = 0, minY = 0;
    for (const auto& i : items_) {
        w = std::max(w, i->maxX());
        h = std::max(h, i->maxY());
        minX = std::min(minX, i->minX());
        minY = std::min(minY, i->minY());
    }
    if (minX < 0 || minY < 0) {
        const float dx = -minX, dy = -minY;
        for (auto& i : items_) {
            const CanvasRect b = i->bounds();
            i->setBoundsWithoutNotification({b.x + dx, b.y + dy, b.width, b.height});
        }
        w += dx;
        h += dy;
    }
    return {w, h};
}

std::shared_ptr<VXCanvasItem> CanvasModel::canvasItemAtPoint(float x, float y) const {
    for (const auto& i : sortedItems(items_, descendingDescriptorsForKeys({"layer"})))
        if (i->flippedBoundsWithLabel().contains(x, y)) return i;
    return nullptr;
}

std::shared_ptr<VXCanvasItem> CanvasModel::itemIntersectingItem(const std::shared_ptr<VXCanvasItem>& item) const {
    if (!item) return nullptr;
    for (const auto& i : sortedItems(items_, descendingDescriptorsForKeys({"layer"})))
        if (i != item && i->bounds().intersects(item->bounds())) return i;
    return nullptr;
}

void CanvasModel::mouseDown(float x, float y, bool shift, CanvasPresenting& presenting, ExtraGateways& extra) {
    const auto item = canvasItemAtPoint(x, y);
    if (item) {
        const auto other = itemIntersectingItem(item);
        const std::string address = labelAddress(item->label());
        const std::string session = presenting.sessionGatewayAddress();
        if (item->isSelected()) {
            deselectItem(item);
            if (!address.empty() && address == session) {
                say("******* clicked myself\n");
                presenting.doPresentStop();
            } else {
                auto it = std::find(extra.bc_ip.begin(), extra.bc_ip.end(), address);
                if (it != extra.bc_ip.end()) {
                    const std::size_t k = std::size_t(it - extra.bc_ip.begin());
                    const int sock = k < extra.bcSock.size() ? extra.bcSock[k] : -1;
                    presenting.doBCclose(sock, address);
                    presenting.multiLogout(sock);
                    extra.bc_ip.erase(extra.bc_ip.begin() + long(k));
                    if (k < extra.bcSock.size()) extra.bcSock.erase(extra.bcSock.begin() + long(k));
                }
            }
        } else {
            selectItem(item);
            say(address + "\n");
            if (!address.empty() && address == session) {
                say("******* clicked myself\n");
                presenting.doPresent();
            } else if (!address.empty()) {
                extra.bc_ip.push_back(address);
                extra.bcIndex = int(extra.bc_ip.size()) - 1;
                const int sock = presenting.multiLogin(address);
                if (sock < 0) {
                    extra.bc_ip.pop_back();  // nothing recorded; the item stays selected
                } else {
                    extra.bcSock.push_back(sock);
                    say("socket is " + std::to_string(sock));
                }
            }
        }
        item->setLayer(other ? other->layer() + 1 : 0);
        if (shift) {
            long first = -1, last = -1;
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (items_[i]->isSelected()) {
                    if (first < 0) first = long(i);
                    last = long(i);
                }
            for (long i = first; first >= 0 && i <= last; ++i) items_[std::size_t(i)]->setSelected(true);
        }
    }
    if (sendButtons) sendButtons(sendButtonImages(anySelected()));
    touched();
}

}  // namespace zev::media
