#include "views/canvas_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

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

}  // namespace
}  // namespace zev::views
