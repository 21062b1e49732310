// Image buttons: hits and tooltips decided by the image's alpha with their
// thresholds, presses on transparent pixels passed on, hover images by tag,
// the one holder of a window's pointer moves, and the drawing (disabled
// opacity, pressed and lit images, darkening).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "views/image_button.h"
#include "views/named_image.h"

using namespace zev::views;

namespace {

// 40 x 20, four bands of 10 columns with alpha 0, 10, 100 and 200.
constexpr int kBandAlpha[] = {0, 10, 100, 200};
QImage bands() {
    QImage img(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) img.setPixel(x, y, qRgba(200, 100, 50, kBandAlpha[x / 10]));
    return img;
}
QPoint inBand(int band) { return QPoint(band * 10 + 5, 10); }

// Every image a tool or menu button may take gets the same known alpha.
void registerBandImages() {
    const QImage img = bands();
    for (const char* n : {"off-1", "move-1", "off-1-1", "move-1-1", "off-2", "move-2",    "off-3", "move-3",
                          "off-4", "move-4", "off-5",   "move-5",   "off-6", "move-6",    "off-7", "move-7",
                          "off-8", "move-8", "off-m",   "move-m",   "q-off", "test-bands"})
        registerImage(n, img);
    QImage flat(40, 20, QImage::Format_RGB32);
    flat.fill(qRgb(10, 10, 10));
    registerImage("test-flat", flat);
}

QImage render(QWidget* w) {
    QImage out(w->size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    w->render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

void send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons = Qt::NoButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void enter(QWidget* w, QPoint at) {
    QEnterEvent e{QPointF(at), QPointF(at), QPointF(w->mapToGlobal(at))};
    QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}
// A move as the pointer's position on the screen, delivered to `w`.
void moveTo(QWidget* w, QPoint global) {
    QMouseEvent e(QEvent::MouseMove, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// What the buttons told the controller.
struct Calls {
    std::vector<std::pair<int, QString>> buttons;  // returnButton
    std::vector<std::pair<int, QPointF>> points;   // returnPoint
    bool fullScreen = false;
    void install() {
        PresentButtonHooks h;
        h.returnButton = [this](int tag, const QString& t) { buttons.emplace_back(tag, t); };
        h.returnPoint = [this](int tag, QPointF p) { points.emplace_back(tag, p); };
        h.fullScreenRunning = [this] { return fullScreen; };
        PresentToolButton::setHooks(h);
    }
    ~Calls() { PresentToolButton::setHooks({}); }
};

class ImageButtons : public ::testing::Test {
protected:
    void SetUp() override {
        registerBandImages();
        calls.install();
        window.resize(200, 100);
    }
    PresentToolButton* tool(int tag, QPoint at, const QString& image = "test-bands") {
        auto* b = new PresentToolButton(tag, &window);
        b->setImages(image, "");
        b->setGeometry(QRect(at, QSize(40, 20)));
        b->show();
        return b;
    }
    QWidget window;
    Calls calls;
};

}  // namespace

struct HitCase {
    const char* name;
    int band;
    bool toolHit;      // above 25
    bool toolTooltip;  // above 4
    bool menuHit;      // above 127
};

class AlphaThresholds : public ImageButtons, public ::testing::WithParamInterface<HitCase> {};

TEST_P(AlphaThresholds, HitAndTooltipFollowTheBandsAlpha) {
    const HitCase& c = GetParam();
    auto* t = tool(1, QPoint(20, 30));
    auto* m = new PresentMenuButton("test-bands", "", &window);
    m->setGeometry(20, 60, 40, 20);
    EXPECT_EQ(t->alphaAt(inBand(c.band)), kBandAlpha[c.band]);
    EXPECT_EQ(t->hitButton(inBand(c.band)), c.toolHit);
    EXPECT_EQ(t->checkPointOnImage(QPointF(inBand(c.band) + QPoint(20, 30))), c.toolTooltip);
    EXPECT_EQ(m->hitButton(inBand(c.band)), c.menuHit);
}

INSTANTIATE_TEST_SUITE_P(Bands, AlphaThresholds,
                         ::testing::Values(HitCase{"Alpha0", 0, false, false, false},
                                           HitCase{"Alpha10", 1, false, true, false},
                                           HitCase{"Alpha100", 2, true, true, false},
                                           HitCase{"Alpha200", 3, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageButtons, OutsideTheImageIsTransparentAndAnImageWithoutAlphaIsHitEverywhere) {
    auto* t = tool(1, QPoint(0, 0));
    t->resize(60, 30);  // larger than its image
    EXPECT_FALSE(t->hitButton(QPoint(50, 5)));
    EXPECT_FALSE(t->hitButton(QPoint(35, 25)));
    EXPECT_FALSE(t->hitButton(QPoint(35, -1)));  // outside the button
    EXPECT_FALSE(t->checkPointOnImage(QPointF(50, 5)));

    auto* flat = tool(2, QPoint(100, 0), "test-flat");
    EXPECT_EQ(flat->alphaAt(QPointF(5, 5)), -1);
    EXPECT_TRUE(flat->hitButton(QPoint(1, 1)));
    EXPECT_TRUE(flat->hitButton(QPoint(39, 19)));
    EXPECT_FALSE(flat->checkPointOnImage(QPointF(105, 5)));  // never shows its tooltip by position
    calls.buttons.clear();
    EXPECT_FALSE(flat->checkPointOnImageAndReturn(QPointF(5, 5)));
    EXPECT_TRUE(calls.buttons.empty());
    ASSERT_EQ(calls.points.size(), 1u);

    auto* none = tool(3, QPoint(0, 50), "no-such-image");
    EXPECT_TRUE(none->hitButton(QPoint(5, 5)));  // unreadable counts as opaque for hits
    EXPECT_FALSE(none->checkPointOnImage(QPointF(5, 55)));
}

TEST_F(ImageButtons, PressOnATransparentPixelGoesToTheButtonBehind) {
    auto* below = tool(1, QPoint(20, 20));
    auto* above = tool(2, QPoint(30, 20));  // overlaps `below` by 30 columns, stacked on top
    int belowClicks = 0, aboveClicks = 0;
    QObject::connect(below, &QAbstractButton::clicked, [&] { ++belowClicks; });
    QObject::connect(above, &QAbstractButton::clicked, [&] { ++aboveClicks; });
    // (35, 25) in the window: band 0 of `above` (alpha 0), band 1 of `below` (alpha 10): nobody's hit.
    // (45, 25): band 1 of `above` (10, no hit), band 2 of `below` (100, hit).
    send(above, QEvent::MouseButtonPress, QPoint(15, 5), Qt::LeftButton);
    EXPECT_TRUE(below->isDown());
    send(above, QEvent::MouseButtonRelease, QPoint(15, 5));
    EXPECT_EQ(belowClicks, 1);
    EXPECT_EQ(aboveClicks, 0);
    // Its own opaque pixel: the top button takes it.
    send(above, QEvent::MouseButtonPress, QPoint(35, 5), Qt::LeftButton);
    send(above, QEvent::MouseButtonRelease, QPoint(35, 5));
    EXPECT_EQ(aboveClicks, 1);
    EXPECT_EQ(belowClicks, 1);
}

TEST_F(ImageButtons, HoverImagesByTag) {
    struct Case {
        int tag;
        const char* hover;
        const char* normal;
    };
    const Case cases[] = {{1, "move-5", "off-5"}, {2, "move-6", "off-6"}, {3, "move-8", "off-8"},
                          {4, "move-7", "off-7"}, {6, "move-2", "off-2"}, {7, "move-3", "off-3"},
                          {8, "move-4", "off-4"}, {0, "q-off", "q-off"},  {9, "q-off", "q-off"}};
    for (const Case& c : cases) {
        auto* b = tool(c.tag, QPoint(0, 0), "q-off");
        b->setButtonImage(false);
        EXPECT_EQ(b->imageName(), c.hover) << c.tag;
        b->setButtonImage(true);
        EXPECT_EQ(b->imageName(), c.normal) << c.tag;
        delete b;
    }
    // The full-screen button: "1-1" only while a full-screen presentation runs unpaused.
    auto* full = tool(5, QPoint(0, 0));
    calls.fullScreen = true;
    full->setButtonImage(false);
    EXPECT_EQ(full->imageName(), "move-1-1");
    full->setButtonImage(true);
    EXPECT_EQ(full->imageName(), "off-1-1");
    calls.fullScreen = false;
    full->setButtonImage(false);
    EXPECT_EQ(full->imageName(), "move-1");
    full->setButtonImage(true);
    EXPECT_EQ(full->imageName(), "off-1");
}

TEST_F(ImageButtons, MovesChangeStateTooltipAndImageByTheirThresholds) {
    auto* b = tool(1, QPoint(20, 30), "off-5");
    b->setMyToolTip("Quarter one");
    enter(b, inBand(1));
    ASSERT_TRUE(b->holdsMoves());
    // Alpha 10: the tooltip shows and the state is on, but the image stays normal.
    send(b, QEvent::MouseMove, inBand(1));
    ASSERT_EQ(calls.buttons.size(), 1u);
    EXPECT_EQ(calls.buttons[0], std::make_pair(1, QString("Quarter one")));
    EXPECT_TRUE(b->state());
    EXPECT_EQ(b->imageName(), "off-5");
    // Alpha 100: the hover image.
    send(b, QEvent::MouseMove, inBand(2));
    EXPECT_EQ(b->imageName(), "move-5");
    // Alpha 0: the controller is told the point in the parent's coordinates; normal image, state off.
    send(b, QEvent::MouseMove, inBand(0));
    ASSERT_EQ(calls.points.size(), 1u);
    EXPECT_EQ(calls.points[0].first, 1);
    EXPECT_EQ(calls.points[0].second, QPointF(inBand(0) + QPoint(20, 30)));
    EXPECT_FALSE(b->state());
    EXPECT_EQ(b->imageName(), "off-5");
    send(b, QEvent::MouseMove, inBand(3));
    EXPECT_EQ(b->imageName(), "move-5");
    leave(b);
    EXPECT_FALSE(b->holdsMoves());
    EXPECT_EQ(b->imageName(), "off-5");
}

TEST_F(ImageButtons, AButtonEnteredWhileAnotherHoldsTheMovesWaitsForItsExit) {
    auto* a = tool(1, QPoint(0, 0), "off-5");
    auto* b = tool(2, QPoint(30, 0), "off-6");
    b->setMyToolTip("Quarter two");
    enter(a, inBand(3));
    enter(b, inBand(0));  // B's entry before A's exit
    EXPECT_TRUE(a->holdsMoves());
    EXPECT_FALSE(b->holdsMoves());
    EXPECT_EQ(AlphaButton::moveHolder(&window), a);
    // A move over B's opaque pixel goes to A, which is off its own pixels: it tells the point.
    moveTo(b, b->mapToGlobal(inBand(3)));
    ASSERT_EQ(calls.points.size(), 1u);
    EXPECT_EQ(calls.points[0].first, 1);
    EXPECT_EQ(calls.points[0].second, QPointF(30 + 35, 10));
    EXPECT_TRUE(calls.buttons.empty());
    // A's exit hands the moves to B.
    leave(a);
    EXPECT_TRUE(b->holdsMoves());
    moveTo(b, b->mapToGlobal(inBand(3)));
    ASSERT_EQ(calls.buttons.size(), 1u);
    EXPECT_EQ(calls.buttons[0], std::make_pair(2, QString("Quarter two")));
    EXPECT_EQ(b->imageName(), "move-6");
    leave(b);
    EXPECT_EQ(AlphaButton::moveHolder(&window), nullptr);
    // A button that left before the holder did never claims them.
    enter(a, inBand(3));
    enter(b, inBand(3));
    leave(b);
    leave(a);
    EXPECT_EQ(AlphaButton::moveHolder(&window), nullptr);
}

TEST_F(ImageButtons, MenuButtonHoverImage) {
    auto* m = new PresentMenuButton("off-m", "", &window);
    m->setGeometry(0, 0, 40, 20);
    enter(m, inBand(3));
    send(m, QEvent::MouseMove, inBand(2));  // alpha 100: not its pixel (127)
    EXPECT_EQ(m->imageName(), "off-m");
    send(m, QEvent::MouseMove, inBand(3));
    EXPECT_EQ(m->imageName(), "move-m");
    leave(m);
    EXPECT_EQ(m->imageName(), "off-m");
    EXPECT_TRUE(calls.buttons.empty());
    EXPECT_TRUE(calls.points.empty());
}

TEST_F(ImageButtons, SimpleHoverButtonSwapsOnEntryAndExit) {
    registerImage("h-off", bands());
    registerImage("h-on", bands());
    HoverButton b("h-off", "h-on", "h-press", &window);
    EXPECT_EQ(b.imageName(), "h-off");
    EXPECT_EQ(b.alternateImageName(), "h-press");
    enter(&b, QPoint(5, 5));
    EXPECT_EQ(b.imageName(), "h-on");
    leave(&b);
    EXPECT_EQ(b.imageName(), "h-off");
}

TEST_F(ImageButtons, DrawingDisabledPressedAndLit) {
    QImage white(10, 10, QImage::Format_ARGB32);
    white.fill(qRgba(255, 255, 255, 255));
    QImage blue(10, 10, QImage::Format_ARGB32);
    blue.fill(qRgba(0, 0, 200, 255));
    registerImage("d-white", white);
    registerImage("d-blue", blue);
    auto* b = tool(1, QPoint(0, 0), "d-white");
    b->setAlternateImageName("d-blue");
    b->resize(10, 10);
    EXPECT_EQ(render(b).pixel(5, 5), qRgba(255, 255, 255, 255));
    // The image sits at the top-left corner at its natural size.
    b->resize(20, 20);
    EXPECT_EQ(qAlpha(render(b).pixel(15, 15)), 0);
    b->resize(10, 10);
    // Disabled: the image at opacity 0.4.
    b->setEnabled(false);
    EXPECT_NEAR(qAlpha(render(b).pixel(5, 5)), 102, 2);
    b->setEnabled(true);
    // Pressed: the alternate image; pressed while showing state: darkened.
    b->setDown(true);
    EXPECT_EQ(render(b).pixel(5, 5), qRgba(0, 0, 200, 255));
    b->setShowsState(true);
    const QImage dark = darkenedImage(blue, PresentToolButton::highlightColor());
    EXPECT_EQ(render(b).pixel(5, 5), dark.pixel(5, 5));
    EXPECT_NE(dark.pixel(5, 5), blue.pixel(5, 5));
    b->setDown(false);
    // Lit by its state (shows state, on): the alternate image undarkened.
    b->setState(true);
    EXPECT_EQ(render(b).pixel(5, 5), qRgba(0, 0, 200, 255));
    b->setShowsState(false);
    EXPECT_EQ(render(b).pixel(5, 5), qRgba(255, 255, 255, 255));
}

TEST_F(ImageButtons, ToolButtonsDrawTheirTitleGreyAndLowerTheMenuButtonNone) {
    QImage clear(60, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    registerImage("t-clear", clear);
    auto* t = tool(1, QPoint(0, 0), "t-clear");
    t->resize(60, 30);
    t->setText("MMM");
    const QImage out = render(t);
    long rows = 0, count = 0, solid = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            rows += y;
            ++count;
            if (qAlpha(p) < 255) continue;  // an edge, blended
            ++solid;
            // 50 % grey, wherever the text covers the pixel whole.
            EXPECT_NEAR(qRed(p), 128, 3) << x << "," << y;
            EXPECT_NEAR(qGreen(p), 128, 3);
            EXPECT_NEAR(qBlue(p), 128, 3);
        }
    ASSERT_GT(solid, 0);
    // Centred in the box moved 5 down: below the button's middle row.
    EXPECT_GT(double(rows) / count, 16.5) << double(rows) / count;

    auto* m = new PresentMenuButton("t-clear", "", &window);
    m->resize(60, 30);
    m->setText("Menu");
    const QImage menu = render(m);
    for (int y = 0; y < menu.height(); ++y)
        for (int x = 0; x < menu.width(); ++x) ASSERT_EQ(qAlpha(menu.pixel(x, y)), 0) << x << "," << y;
}

// A disabled button's caption shows clearly fainter than an enabled one's, on
// the present window's tool buttons and on the titled image buttons alike.
TEST_F(ImageButtons, DisabledCaptionsAreFainterThanEnabledOnes) {
    QImage clear(60, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    registerImage("c-clear", clear);
    auto* toolButton = tool(1, QPoint(0, 0), "c-clear");
    auto* titled = new HoverButton("c-clear", "c-clear", "", &window);
    titled->setTitleColor(QColor::fromRgbF(0.5, 0.5, 0.5));
    for (ImageButton* b : {static_cast<ImageButton*>(toolButton), static_cast<ImageButton*>(titled)}) {
        SCOPED_TRACE(b->metaObject()->className());
        b->resize(60, 30);
        b->setText("MMM");
        // The strongest coverage of any caption pixel.
        auto strongest = [b] {
            const QImage out = render(b);
            int most = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) most = std::max(most, qAlpha(out.pixel(x, y)));
            return most;
        };
        b->setEnabled(true);
        EXPECT_EQ(strongest(), 255);
        b->setEnabled(false);
        EXPECT_LE(strongest(), 110);
        EXPECT_GT(strongest(), 0);  // faded, still there to read
    }
}

TEST(Darkening, WhiteTakesOneOffBlackClearsTheColoursAlphaStays) {
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(100, 0, 255, 77));
    img.setPixel(1, 0, qRgba(30, 200, 1, 255));
    const QImage w = darkenedImage(img, QColor::fromRgbF(1, 1, 1));
    EXPECT_EQ(w.pixel(0, 0), qRgba(99, 0, 254, 77));
    EXPECT_EQ(w.pixel(1, 0), qRgba(29, 199, 0, 255));
    const QImage k = darkenedImage(img, QColor::fromRgbF(0, 0, 0));
    EXPECT_EQ(k.pixel(0, 0), qRgba(0, 0, 0, 77));
    EXPECT_EQ(k.pixel(1, 0), qRgba(0, 0, 0, 255));
    // d = (int)(256 - 255 x 0.5) = 128 for grey; the colour's own alpha plays no part.
    const QImage g = darkenedImage(img, QColor::fromRgbF(0.5, 0.5, 0.5, 0.1));
    EXPECT_EQ(g.pixel(1, 0), qRgba(0, 72, 0, 255));
    EXPECT_TRUE(darkenedImage(QImage(), Qt::white).isNull());
}
