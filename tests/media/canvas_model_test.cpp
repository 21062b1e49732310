#include "media/canvas_model.h"

#include <gtest/gtest.h>

namespace zev::media {
namespace {

struct ItemCase {
    const char* name;
    CanvasRect icon;
    CanvasRect flipped, label, withLabel;
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

const ItemCase kItems[] = {
        {"Icon30At10x40", {10, 40, 30, 30}, {10, 10, 30, 30}, {45, 10, 350, 30}, {10, 10, 385, 30}},
        {"Icon20LabelTaller", {10, 30, 20, 20}, {10, 10, 20, 20}, {35, 5, 350, 30}, {10, 5, 375, 30}},
        {"Icon128", {0, 128, 128, 128}, {0, 0, 128, 128}, {133, 49, 350, 30}, {0, 0, 483, 128}},
        {"ZeroSized", {0, 0, 0, 0}, {0, 0, 0, 0}, {5, -15, 350, 30}, {5, -15, 350, 30}},
};

class CanvasItemRects : public testing::TestWithParam<ItemCase> {};

TEST_P(CanvasItemRects, FollowFromTheIconRectangle) {
    const auto& c = GetParam();
    VXCanvasItem item;
    std::vector<std::string> heard;
    item.setObserver([&](VXCanvasItem&, const std::string& key) { heard.push_back(key); });
    item.setBounds(c.icon);
    EXPECT_EQ(item.flippedBounds(), c.flipped);
    EXPECT_EQ(item.rectForLabelDrawing(), c.label);
    EXPECT_EQ(item.flippedBoundsWithLabel(), c.withLabel);
    EXPECT_EQ(item.height(), c.withLabel.height);
    EXPECT_EQ(item.maxX(), c.withLabel.maxX());
    EXPECT_EQ(heard, std::vector<std::string>{"bounds"});
    item.setBoundsWithoutNotification(c.icon);
    EXPECT_EQ(heard.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Icons, CanvasItemRects, testing::ValuesIn(kItems),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasItem, PathLabelsAndNotifications) {
    VXCanvasItem item;
    item.setFilesystemPath("/Applications/Tool.app");
    EXPECT_EQ(item.label(), "Tool");
    item.setFilesystemPath("/home/u/notes.txt");
    EXPECT_EQ(item.label(), "notes.txt");
    std::vector<std::string> heard;
    item.setObserver([&](VXCanvasItem&, const std::string& key) { heard.push_back(key); });
    item.setSelected(true);
    item.setLayer(4);
    item.setDefaultImage(std::make_shared<int>(1));
    item.setLabel("x");
    EXPECT_EQ(heard, (std::vector<std::string>{"selected", "layer", "defaultImage"}));
    EXPECT_NE(item.description().find(" 4"), std::string::npos);
    EXPECT_EQ(item.description().rfind("CanvasItem: <", 0), 0u);
}

TEST(SortDescriptors, OrderByLayer) {
    CanvasItems items;
    for (uint32_t l : {3u, 1u, 2u}) {
        items.push_back(VXCanvasItem::canvasItem());
        items.back()->setLayer(l);
    }
    auto layers = [](const CanvasItems& v) {
        std::vector<uint32_t> out;
        for (auto& i : v) out.push_back(i->layer());
        return out;
    };
    EXPECT_EQ(layers(sortedItems(items, descendingDescriptorsForKeys({"layer"}))), (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(layers(sortedItems(items, ascendingDescriptorsForKeys({"layer"}))), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(ascendingDescriptorsForKeys({""}).empty());
    EXPECT_EQ(ascendingDescriptorsForKeys({"layer", "label"}).size(), 2u);
}

// Records what the clicks ask of the controller.
class FakePresenting : public CanvasPresenting {
public:
    std::string session = "127.0.0.2";
    int nextSocket = 40;
    std::set<std::string> unreachable;
    std::vector<std::string> calls;
    std::string sessionGatewayAddress() const override { return session; }
    void doPresent() override { calls.push_back("present"); }
    void doPresentStop() override { calls.push_back("stop"); }
    int multiLogin(const std::string& a) override {
        calls.push_back("login " + a);
        return unreachable.count(a) ? -1 : nextSocket++;
    }
    void doBCclose(int s, const std::string& a) override { calls.push_back("close " + std::to_string(s) + " " + a); }
    void multiLogout(int s) override { calls.push_back("logout " + std::to_string(s)); }
};

class CanvasClicks : public testing::Test {
protected:
    void SetUp() override {
        model.setItemWidth(30);
        model.log = [this](const std::string& l) { log.push_back(l); };
        model.sendButtons = [this](const SendButtonImages& i) { buttons = i.senddesk; };
    }
    void fill(int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back("GW" + std::to_string(i + 1) + "\n127.0.0." + std::to_string(i + 2));
        model.addServers(names, nullptr);
    }
    // A click on the label of row `row` (0-based).
    void click(int row, bool shift = false) { model.mouseDown(200, 10 + 35 * row + 15, shift, fake, extra); }
    bool selected(int row) { return model.canvasItems()[std::size_t(row)]->isSelected(); }

    CanvasModel model;
    FakePresenting fake;
    ExtraGateways extra;
    std::vector<std::string> log;
    std::string buttons;
};

TEST_F(CanvasClicks, ColumnLayoutAndHitTesting) {
    fill(3);
    for (int i = 0; i < 3; ++i) {
        const auto& it = model.canvasItems()[std::size_t(i)];
        EXPECT_EQ(it->flippedBounds(), (CanvasRect{10, float(10 + 35 * i), 30, 30}));
        EXPECT_EQ(it->rectForLabelDrawing().x, 45);
        EXPECT_EQ(it->layer(), uint32_t(i));
    }
    EXPECT_EQ(model.canvasItemAtPoint(200, 50), model.canvasItems()[1]);
    EXPECT_EQ(model.canvasItemAtPoint(10, 40), nullptr);  // the first row's bottom edge
    EXPECT_EQ(model.canvasItemAtPoint(10, 10), model.canvasItems()[0]);
    EXPECT_EQ(model.itemIntersectingItem(model.canvasItems()[0]), nullptr);
}

TEST_F(CanvasClicks, FrameFollowsTheItemsAndNeverShrinksBelowTheVisibleArea) {
    fill(3);
    EXPECT_EQ(model.recalculateFrameSize(500, 400), (std::pair<float, float>{500, 400}));
    model.removeAllitem();
    fill(40);
    EXPECT_EQ(model.recalculateFrameSize(300, 200), (std::pair<float, float>{395, 1405}));
    // An item left of the origin moves everything right by as much.
    auto& first = model.canvasItems()[0];
    first->setBoundsWithoutNotification({-20, 40, 30, 30});
    const auto size = model.recalculateFrameSize(300, 200);
    EXPECT_EQ(first->bounds().x, 0);
    EXPECT_EQ(model.canvasItems()[1]->bounds().x, 30);
    EXPECT_EQ(size.first, 395 + 20);  // the widest row, then the shift
}

TEST_F(CanvasClicks, TheSessionGatewayPresentsAndStops) {
    fill(3);
    click(0);
    EXPECT_TRUE(selected(0));
    EXPECT_EQ(buttons, "2-on_03");
    click(0);
    EXPECT_FALSE(selected(0));
    EXPECT_EQ(buttons, "2-off_03");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"present", "stop"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "******* clicked myself\n"), 2);
    EXPECT_TRUE(extra.bc_ip.empty());
}

TEST_F(CanvasClicks, AnotherGatewayLogsInAndOut) {
    fill(3);
    click(1);
    click(2);
    EXPECT_EQ(extra.bc_ip, (std::vector<std::string>{"127.0.0.3", "127.0.0.4"}));
    EXPECT_EQ(extra.bcSock, (std::vector<int>{40, 41}));
    EXPECT_EQ(extra.bcIndex, 1);
    click(1);
    EXPECT_EQ(extra.bc_ip, std::vector<std::string>{"127.0.0.4"});
    EXPECT_EQ(extra.bcSock, std::vector<int>{41});
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"login 127.0.0.3", "login 127.0.0.4", "close 40 127.0.0.3", "logout 40"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "socket is 40"), log.end());
}

TEST_F(CanvasClicks, AFailedLoginKeepsTheSelectionAndRecordsNothing) {
    fill(2);
    fake.unreachable = {"127.0.0.3"};
    click(1);
    EXPECT_TRUE(selected(1));
    EXPECT_TRUE(extra.bc_ip.empty());
    EXPECT_TRUE(extra.bcSock.empty());
    click(1);  // nothing to log out
    EXPECT_EQ(fake.calls, std::vector<std::string>{"login 127.0.0.3"});
}

TEST_F(CanvasClicks, ShiftSelectsTheRangeButLogsInOnlyTheClickedOne) {
    fill(6);
    click(1);
    click(4, true);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(selected(r), r >= 1 && r <= 4) << r;
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"login 127.0.0.3", "login 127.0.0.6"}));
    EXPECT_EQ(model.selectedItems().size(), 2u);
    // Deselecting a range-selected gateway has nothing to log out.
    click(2);
    EXPECT_FALSE(selected(2));
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(CanvasClicks, DeselectAllLeavesExtraGatewaysLoggedIn) {
    fill(2);
    click(1);
    model.deselectAll();
    EXPECT_EQ(buttons, "2-off_03");
    EXPECT_FALSE(selected(1));
    EXPECT_EQ(extra.bc_ip.size(), 1u);
    click(1);  // logged in a second time
    EXPECT_EQ(extra.bc_ip, (std::vector<std::string>{"127.0.0.3", "127.0.0.3"}));
    model.selectAll();
    EXPECT_EQ(buttons, "2-on_03");
    EXPECT_TRUE(selected(0));
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(CanvasClicks, AClickOnNothingOnlyRefreshesTheButtons) {
    fill(1);
    model.mouseDown(5, 5, false, fake, extra);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(buttons, "2-off_03");
}

TEST(LabelAddress, IsTheSecondLineBeforeTheEndMark) {
    EXPECT_EQ(labelAddress("GW\n10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(labelAddress("GW\n10.0.0.5\x1A\nrest"), "10.0.0.5");
    EXPECT_EQ(labelAddress("GW"), "");
}

}  // namespace
}  // namespace zev::media
