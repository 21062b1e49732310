// Skinned windows: the background drawn from its image (transparent around
// it, anchored at the bottom-left corner), the borderless translucent window
// shaped by the image, and the drag that moves the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "views/image_button.h"
#include "views/named_image.h"
#include "views/skinned_window.h"

using namespace zev::views;

namespace {

// An opaque red image of `w` x `h` whose top-left pixel is blue and
// bottom-left pixel green, so a test sees which way it was placed.
QImage marked(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0));
    img.setPixel(0, 0, qRgb(0, 0, 255));
    img.setPixel(0, h - 1, qRgb(0, 255, 0));
    return img;
}

// The widget drawn on a transparent image of its size (its background included).
QImage render(QWidget* w) {
    QImage out(w->size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    w->render(&out, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return out;
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

}  // namespace

TEST(BackgroundView, SmallerImageSitsAtTheBottomLeftAndTheRestIsTransparent) {
    registerImage("test-bg-small", marked(20, 10));
    QWidget w;
    w.setAttribute(Qt::WA_TranslucentBackground);
    w.resize(50, 30);
    new BackgroundView(&w, "test-bg-small");
    const QImage out = render(&w);
    // The image's corners land on the view's bottom-left corner.
    EXPECT_EQ(out.pixel(0, 29), qRgba(0, 255, 0, 255));
    EXPECT_EQ(out.pixel(0, 20), qRgba(0, 0, 255, 255));
    EXPECT_EQ(out.pixel(19, 25), qRgba(255, 0, 0, 255));
    // Everything else of the view is fully transparent.
    for (QPoint p : {QPoint(0, 0), QPoint(49, 0), QPoint(49, 29), QPoint(20, 29), QPoint(0, 19)})
        EXPECT_EQ(qAlpha(out.pixel(p)), 0) << p.x() << "," << p.y();
}

TEST(BackgroundView, LargerImageIsCutAtTheTopAndRight) {
    registerImage("test-bg-large", marked(80, 60));
    QWidget w;
    w.setAttribute(Qt::WA_TranslucentBackground);
    w.resize(50, 30);
    new BackgroundView(&w, "test-bg-large");
    const QImage out = render(&w);
    EXPECT_EQ(out.pixel(0, 29), qRgba(0, 255, 0, 255));  // bottom-left corner stays
    EXPECT_EQ(out.pixel(0, 0), qRgba(255, 0, 0, 255));   // the image's top row is cut off
    EXPECT_EQ(out.pixel(49, 0), qRgba(255, 0, 0, 255));
}

TEST(BackgroundView, MissingImageLeavesTheViewTransparent) {
    QWidget w;
    w.setAttribute(Qt::WA_TranslucentBackground);
    w.resize(20, 20);
    auto* view = new BackgroundView(&w, "no-such-image");
    EXPECT_TRUE(view->image().isNull());
    const QImage out = render(&w);
    for (QPoint p : {QPoint(0, 0), QPoint(10, 10), QPoint(19, 19)}) EXPECT_EQ(qAlpha(out.pixel(p)), 0);
}

TEST(SkinnedWindow, TitledWindowComesUpBorderlessTranslucentShapedAndImageSized) {
    // A round image: transparent corners, opaque middle.
    QImage round(40, 40, QImage::Format_ARGB32);
    round.fill(Qt::transparent);
    {
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(10, 20, 30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(0, 0, 40, 40);
    }
    registerImage("test-round", round);
    QWidget w(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    w.setObjectName("someWindow");
    skinWindow(&w, "test-round");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::NoDropShadowWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w.objectName(), "someWindow");
    EXPECT_EQ(w.size(), QSize(40, 40));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    ASSERT_NE(backgroundOf(&w), nullptr);
    EXPECT_EQ(backgroundOf(&w)->imageName(), "test-round");
    // The shape follows the alpha: the corners are outside it, the middle inside.
    EXPECT_FALSE(w.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(w.mask().contains(QPoint(39, 39)));
    EXPECT_TRUE(w.mask().contains(QPoint(20, 20)));
    EXPECT_TRUE(w.mask().contains(QPoint(0, 20)));
    const QImage out = render(&w);
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    EXPECT_EQ(out.pixel(20, 20), qRgba(10, 20, 30, 255));
}

class WindowDrag : public ::testing::Test {
protected:
    void SetUp() override {
        registerImage("test-drag", marked(100, 60));
        window.setObjectName("dragWindow");
        label = new QLabel("text", &window);
        label->setGeometry(10, 10, 40, 20);
        skinWindow(&window, "test-drag");
        window.move(100, 100);
        window.show();
    }
    QWidget window;
    QLabel* label = nullptr;
};

TEST_F(WindowDrag, FollowsThePointerAnywhereAndStaysWhereReleased) {
    const QPoint start = window.pos();
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(50, 30), Qt::LeftButton);
    ASSERT_TRUE(backgroundOf(&window)->dragging());
    sendMouse(&window, QEvent::MouseMove, QPoint(60, 35), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(10, 5));
    // Far off the screen to the top-left: no bound, no snapping.
    const QPoint far = QPoint(50, 30) - QPoint(400, 300);
    QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(start + far), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    EXPECT_EQ(window.pos(), start + QPoint(-400, -300));
    EXPECT_LT(window.pos().x(), 0);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(start + far), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
    EXPECT_FALSE(backgroundOf(&window)->dragging());
    EXPECT_EQ(window.pos(), start + QPoint(-400, -300));
    EXPECT_EQ(window.size(), QSize(100, 60));
}

TEST_F(WindowDrag, PressAndReleaseWithoutMoveLeavesTheWindow) {
    const QPoint start = window.pos();
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(50, 30), Qt::LeftButton);
    sendMouse(&window, QEvent::MouseButtonRelease, QPoint(50, 30), Qt::NoButton);
    EXPECT_EQ(window.pos(), start);
    EXPECT_FALSE(backgroundOf(&window)->dragging());
}

TEST_F(WindowDrag, PressOnALabelOrATransparentButtonPixelDragsTheWindow) {
    const QPoint start = window.pos();
    // A label takes no press: it reaches the background.
    sendMouse(label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    ASSERT_TRUE(backgroundOf(&window)->dragging());
    sendMouse(label, QEvent::MouseMove, QPoint(25, 5), Qt::LeftButton);
    sendMouse(label, QEvent::MouseButtonRelease, QPoint(25, 5), Qt::NoButton);
    EXPECT_EQ(window.pos(), start + QPoint(20, 0));

    // A tool button's transparent pixel passes the press on as well; its opaque pixel takes it.
    QImage half(20, 20, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 20; ++x) half.setPixel(x, y, qRgba(0, 0, 0, 255));
    registerImage("test-half", half);
    auto* b = new PresentToolButton(1, &window);
    b->setImages("test-half", "");
    b->setGeometry(60, 10, 20, 20);
    b->show();
    int clicks = 0;
    QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
    const QPoint before = window.pos();
    sendMouse(b, QEvent::MouseButtonPress, QPoint(2, 5), Qt::LeftButton);
    EXPECT_TRUE(backgroundOf(&window)->dragging());
    sendMouse(b, QEvent::MouseMove, QPoint(2, 15), Qt::LeftButton);
    sendMouse(b, QEvent::MouseButtonRelease, QPoint(2, 15), Qt::NoButton);
    EXPECT_EQ(window.pos(), before + QPoint(0, 10));
    EXPECT_EQ(clicks, 0);
    sendMouse(b, QEvent::MouseButtonPress, QPoint(15, 5), Qt::LeftButton);
    EXPECT_FALSE(backgroundOf(&window)->dragging());
    sendMouse(b, QEvent::MouseButtonRelease, QPoint(15, 5), Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(window.pos(), before + QPoint(0, 10));
}
