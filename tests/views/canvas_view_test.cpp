#include "views/canvas_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <set>

#include "views/canvas_drawing.h"

namespace zev::views {
namespace {

TEST(RoundRect, RadiusIsLimitedToHalfTheShorterSide) {
    const QPainterPath stadium = bezierPathWithRoundRectInRect(QRectF(0, 0, 100, 20), 30);
    EXPECT_EQ(stadium.boundingRect(), QRectF(0, 0, 100, 20));
    EXPECT_TRUE(stadium.contains(QPointF(50, 1)));
    EXPECT_TRUE(stadium.contains(QPointF(1, 10)));      // the round end reaches the side's middle
    EXPECT_FALSE(stadium.contains(QPointF(1.5, 1.5)));  // but not the corner
    EXPECT_TRUE(stadium.contains(QPointF(10, 0.5)));    // radius 10: the straight edge starts at x 10
    const QPainterPath plain = bezierPathWithRoundRectInRect(QRectF(0, 0, 100, 20), 0);
    EXPECT_TRUE(plain.contains(QPointF(0.5, 0.5)));
    const QPainterPath rounded = bezierPathWithRoundRectInRect(QRectF(10, 10, 30, 30), 8);
    EXPECT_FALSE(rounded.contains(QPointF(10.5, 10.5)));
    EXPECT_TRUE(rounded.contains(QPointF(25, 10.5)));
}

struct FitCase {
    const char* name;
    double iw, ih, W, H;
    QRectF want;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

const FitCase kFits[] = {
        {"WideIntoSquare", 60, 30, 30, 30, {0, 7.5, 30, 15}},
        {"SnapshotIntoPreview", 640, 480, 320, 240, {0, 0, 320, 240}},
        {"SameSize", 30, 30, 30, 30, {0, 0, 30, 30}},
        {"TallIntoPreview", 300, 600, 320, 240, {100, 0, 120, 240}},
};

class ProportionalFit : public testing::TestWithParam<FitCase> {};

TEST_P(ProportionalFit, PlacesThePicture) {
    const auto& c = GetParam();
    EXPECT_EQ(proportionalPictureRect(c.iw, c.ih, c.W, c.H), c.want);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProportionalFit, testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProportionalFit, ScaledImageIsExactlyTheTargetSize) {
    QImage red(60, 30, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const auto out = imageByScalingProportionallyToSize(red, QSize(30, 30), true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(30, 30));
    EXPECT_EQ(qAlpha(out->pixel(15, 2)), 0);  // above the picture: transparent
    EXPECT_EQ(QColor(out->pixel(15, 15)), QColor(Qt::red));
    EXPECT_FALSE(imageByScalingProportionallyToSize(QImage(), QSize(30, 30)));
}

class NoPresenting : public media::CanvasPresenting {
public:
    std::vector<std::string> logins;
    std::string sessionGatewayAddress() const override { return "127.0.0.2"; }
    void doPresent() override {}
    void doPresentStop() override {}
    int multiLogin(const std::string& a) override {
        logins.push_back(a);
        return 7;
    }
    void doBCclose(int, const std::string&) override {}
    void multiLogout(int) override {}
};

// A test icon: a dark frame around a transparent middle, so the selection shows through.
std::shared_ptr<const void> frameIcon(int size) {
    auto img = std::make_shared<QImage>(size, size, QImage::Format_ARGB32_Premultiplied);
    img->fill(Qt::transparent);
    QPainter p(img.get());
    p.setPen(QColor(20, 20, 120));
    p.drawRect(0, 0, size - 1, size - 1);
    p.end();
    return std::static_pointer_cast<const void>(std::shared_ptr<const QImage>(img));
}

TEST(CanvasView, DrawsItemsSelectionAndLabelsAndTakesClicks) {
    QScrollArea area;
    area.resize(420, 200);
    auto* view = new VXCanvasView;
    area.setWidget(view);
    media::CanvasModel model;
    model.setItemWidth(30);
    NoPresenting presenting;
    media::ExtraGateways extra;
    view->attach(&model, &presenting, &extra);
    QPushButton desk, file;
    view->set_senddesk(&desk);
    view->set_sendfile(&file);
    area.show();
    model.addServers({"Hall\n127.0.0.2", "Lab\n127.0.0.3", "Room 3\n127.0.0.4"}, frameIcon(30));
    // Below the visible height the view takes the visible size.
    EXPECT_EQ(view->size(), area.viewport()->size());

    // Click the second gateway's label: selected, logged in, buttons on.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 60), view->mapToGlobal(QPointF(200, 60)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(model.canvasItems()[1]->isSelected());
    EXPECT_EQ(presenting.logins, std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(desk.property("zevImage").toString(), "2-on_03");
    EXPECT_EQ(file.property("zevImage").toString(), "2-on_05");
    EXPECT_FALSE(desk.icon().isNull());

    const QImage shot = view->grab().toImage();
    shot.save(QString::fromStdString(testing::TempDir()) + "canvas_view.png");
    auto grey = [](QRgb c) { return qRed(c) < 250 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); };
    EXPECT_EQ(QColor(shot.pixel(300, 150)), QColor(Qt::white));  // background
    EXPECT_TRUE(grey(shot.pixel(25, 60)));                       // selection behind the second icon
    EXPECT_EQ(QColor(shot.pixel(25, 25)), QColor(Qt::white));    // none behind the first
    EXPECT_EQ(QColor(shot.pixel(10, 45)), QColor(20, 20, 120));  // the second icon's frame
    int dark = 0;
    for (int x = 45; x < 200; ++x)
        for (int y = 45; y < 75; ++y) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 10);  // its label

    // Forty gateways grow the view past the visible area.
    model.removeAllitem();
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("G\n10.0.0." + std::to_string(i));
    model.addServers(many, frameIcon(30));
    EXPECT_EQ(view->height(), 1405);
}

// The click rules on the real widget: each case clicks the view (offscreen Qt)
// as the user does and checks what is selected, what the controller was asked
// and the send buttons' images.
class RecordingPresenting : public media::CanvasPresenting {
public:
    std::set<std::string> unreachable;
    std::vector<std::string> calls;
    std::string sessionGatewayAddress() const override { return "127.0.0.2"; }
    void doPresent() override { calls.push_back("present"); }
    void doPresentStop() override { calls.push_back("stop"); }
    int multiLogin(const std::string& a) override {
        calls.push_back("login " + a);
        return unreachable.count(a) ? -1 : 40 + int(calls.size());
    }
    void doBCclose(int s, const std::string& a) override { calls.push_back("close " + std::to_string(s) + " " + a); }
    void multiLogout(int s) override { calls.push_back("logout " + std::to_string(s)); }
};

struct CanvasStep {
    enum Kind { Click, ShiftClick, DeselectAll } kind;
    QPointF at;
};
// The middle of row `row`'s label (rows are 35 points apart from y 10).
CanvasStep onRow(int row, CanvasStep::Kind kind = CanvasStep::Click) {
    return {kind, QPointF(200, 10 + 35 * row + 15)};
}

struct ClickCase {
    const char* name;
    int gateways;  // "GW1\n127.0.0.2" (the session's), "GW2\n127.0.0.3", ...
    std::set<std::string> unreachable;
    std::vector<CanvasStep> steps;
    std::vector<int> selectedRows;
    std::vector<std::string> calls;
    int clickedMyself;  // "******* clicked myself" lines
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

const ClickCase kClickCases[] = {
        {"LabelOfTheSecondRowHitsIt", 3, {}, {{CanvasStep::Click, {200, 50}}}, {1}, {"login 127.0.0.3"}, 0},
        {"BottomEdgeOfTheFirstRowHitsNothing", 3, {}, {{CanvasStep::Click, {10, 40}}}, {}, {}, 0},
        {"IconOfTheThirdRowHitsIt", 3, {}, {{CanvasStep::Click, {10, 80}}}, {2}, {"login 127.0.0.4"}, 0},
        {"RightOfTheLabelHitsNothing", 3, {}, {{CanvasStep::Click, {396, 20}}}, {}, {}, 0},
        {"SessionGatewayPresentsThenStops", 3, {}, {onRow(0), onRow(0)}, {}, {"present", "stop"}, 2},
        {"OtherGatewayLogsInThenOut",
         3,
         {},
         {onRow(1), onRow(1)},
         {},
         {"login 127.0.0.3", "close 41 127.0.0.3", "logout 41"},
         0},
        {"ShiftClickSelectsTheRangeLogsInOnlyTheClicked",
         6,
         {},
         {onRow(1), onRow(4, CanvasStep::ShiftClick)},
         {1, 2, 3, 4},
         {"login 127.0.0.3", "login 127.0.0.6"},
         0},
        {"DeselectAllKeepsTheLoginAndAClickLogsInAgain",
         3,
         {},
         {onRow(1), {CanvasStep::DeselectAll, {}}, onRow(1)},
         {1},
         {"login 127.0.0.3", "login 127.0.0.3"},
         0},
        {"FailedLoginStaysSelectedAndHasNothingToLogOut",
         3,
         {"127.0.0.3"},
         {onRow(1), onRow(1)},
         {},
         {"login 127.0.0.3"},
         0},
};

class CanvasViewClicks : public testing::TestWithParam<ClickCase> {};

TEST_P(CanvasViewClicks, FollowTheClickRules) {
    const ClickCase& c = GetParam();
    QScrollArea area;
    area.resize(460, 300);
    auto* view = new VXCanvasView;
    area.setWidget(view);
    media::CanvasModel model;
    model.setItemWidth(30);
    std::vector<std::string> log;
    model.log = [&](const std::string& l) { log.push_back(l); };
    RecordingPresenting presenting;
    presenting.unreachable = c.unreachable;
    media::ExtraGateways extra;
    view->attach(&model, &presenting, &extra);
    QPushButton desk, file;
    view->set_senddesk(&desk);
    view->set_sendfile(&file);
    area.show();
    std::vector<std::string> names;
    for (int i = 0; i < c.gateways; ++i)
        names.push_back("GW" + std::to_string(i + 1) + "\n127.0.0." + std::to_string(i + 2));
    view->addServers(names);
    // The column: icons at y 10, 45, 80..., labels 5 points right of them.
    for (int i = 0; i < c.gateways; ++i) {
        const auto& item = model.canvasItems()[std::size_t(i)];
        EXPECT_EQ(item->flippedBounds(), (media::CanvasRect{10, float(10 + 35 * i), 30, 30})) << i;
        EXPECT_EQ(item->rectForLabelDrawing(), (media::CanvasRect{45, float(10 + 35 * i), 350, 30})) << i;
    }
    for (const CanvasStep& s : c.steps) {
        if (s.kind == CanvasStep::DeselectAll) {
            model.deselectAll();
            continue;
        }
        const Qt::KeyboardModifiers mods = s.kind == CanvasStep::ShiftClick ? Qt::ShiftModifier : Qt::NoModifier;
        QMouseEvent press(QEvent::MouseButtonPress, s.at, view->mapToGlobal(s.at), Qt::LeftButton, Qt::LeftButton,
                          mods);
        QApplication::sendEvent(view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, s.at, view->mapToGlobal(s.at), Qt::LeftButton, Qt::NoButton,
                            mods);
        QApplication::sendEvent(view, &release);
    }
    std::vector<int> selected;
    for (int i = 0; i < c.gateways; ++i)
        if (model.canvasItems()[std::size_t(i)]->isSelected()) selected.push_back(i);
    EXPECT_EQ(selected, c.selectedRows);
    EXPECT_EQ(presenting.calls, c.calls);
    EXPECT_EQ(std::count(log.begin(), log.end(), "******* clicked myself\n"), c.clickedMyself);
    // The extra gateways logged in and not out, address and socket at the same place.
    EXPECT_EQ(extra.bc_ip.size(), extra.bcSock.size());
    const bool any = !c.selectedRows.empty();
    if (!c.steps.empty() && c.steps.back().kind != CanvasStep::DeselectAll) {
        EXPECT_EQ(desk.property("zevImage").toString(), any ? "2-on_03" : "2-off_03");
        EXPECT_EQ(file.property("zevImage").toString(), any ? "2-on_05" : "2-off_05");
    }
}

INSTANTIATE_TEST_SUITE_P(ClicksOnTheGatewayColumn, CanvasViewClicks, testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::views
