// The gateway canvas without its widget: the items in the order they were
// added (the k-th item is the k-th gateway), their layout as one column, the
// view's size, hit testing, selection, and the click rules that start and
// stop presenting on the clicked gateway.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "media/canvas_item.h"

namespace zev::media {

// The presenting operations behind the canvas clicks (the controller's).
class CanvasPresenting {
public:
    virtual ~CanvasPresenting() = default;
    // Address of the gateway of the current session ("" when none).
    virtual std::string sessionGatewayAddress() const = 0;
    // Present on, or stop presenting on, the session's gateway.
    virtual void doPresent() = 0;
    virtual void doPresentStop() = 0;
    // Logs in to an extra gateway; its control socket, or -1 (the alert is its own).
    virtual int multiLogin(const std::string& address) = 0;
    // Stops presenting on an extra gateway, then closes its control connection.
    virtual void doBCclose(int socket, const std::string& address) = 0;
    virtual void multiLogout(int socket) = 0;
};

// The extra gateways logged in to from the canvas: addresses and control
// sockets at the same positions.
struct ExtraGateways {
    std::vector<std::string> bc_ip;
    std::vector<int> bcSock;
    int bcIndex = -1;
};

// Sort criteria over the items' keys ("layer" or "label").
struct SortDescriptor {
    std::string key;
    bool ascending = true;
};
std::vector<SortDescriptor> ascendingDescriptorsForKeys(std::initializer_list<std::string> keys);
std::vector<SortDescriptor> descendingDescriptorsForKeys(std::initializer_list<std::string> keys);

using CanvasItems = std::vector<std::shared_ptr<VXCanvasItem>>;
// A stable sort of `items` by the criteria, first criterion first.
CanvasItems sortedItems(CanvasItems items, const std::vector<SortDescriptor>& by);

// The send buttons' images for a selection state: {send desktop, send file}.
struct SendButtonImages {
    const char* senddesk;
    const char* sendfile;
};
SendButtonImages sendButtonImages(bool anySelected);

class CanvasModel {
public:
    CanvasModel();
    ~CanvasModel();

    const CanvasItems& canvasItems() const { return items_; }
    void addCanvasItem(std::shared_ptr<VXCanvasItem> item);
    void addCanvasItems(const CanvasItems& items);
    void removeCanvasItem(const std::shared_ptr<VXCanvasItem>& item);
    void removeAllitem();

    const CanvasItems& selectedItems() const { return selected_; }
    void selectItem(const std::shared_ptr<VXCanvasItem>& item);
    void deselectItem(const std::shared_ptr<VXCanvasItem>& item);
    // Selection flags and list of every item; no login or logout.
    void selectAll();
    void deselectAll();
    bool anySelected() const;

    uint32_t itemWidth() const { return itemWidth_; }
    // Gives every item a square icon of that size at its place.
    void setItemWidth(uint32_t width);

    // Fills the canvas from the gateways' "name\naddress" entries, each with `icon`.
    void addServers(const std::vector<std::string>& nameList, std::shared_ptr<const void> icon);
    // Lays the items out as one column from y = 10, 5 points apart.
    void arrangeByIndex();
    // The view's size for a visible area of visibleW x visibleH; moves the
    // items when any lies left of or above the origin.
    std::pair<float, float> recalculateFrameSize(float visibleW, float visibleH);

    // The topmost item whose icon-and-label rectangle holds the point.
    std::shared_ptr<VXCanvasItem> canvasItemAtPoint(float x, float y) const;
    // The topmost other item whose icon rectangle meets the item's.
    std::shared_ptr<VXCanvasItem> itemIntersectingItem(const std::shared_ptr<VXCanvasItem>& item) const;

    // A click at (x, y) in the view's (flipped) coordinates.
    void mouseDown(float x, float y, bool shift, CanvasPresenting& presenting, ExtraGateways& extra);

    // Told after anything that changes the picture or the size.
    std::function<void()> changed;
    // Told the send buttons' images after each click and selectAll/deselectAll.
    std::function<void(const SendButtonImages&)> sendButtons;
    // Log lines of the clicks.
    std::function<void(const std::string&)> log;

private:
    void observe(const std::shared_ptr<VXCanvasItem>& item);
    void touched();
    void say(const std::string& line) const;

    CanvasItems items_;
    CanvasItems selected_;
    uint32_t itemWidth_ = 128;
};

// The address line of a gateway item's label (its second line, the label
// first cut at the control-message end mark).
std::string labelAddress(const std::string& label);

}  // namespace zev::media
