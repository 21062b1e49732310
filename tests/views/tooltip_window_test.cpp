// The tooltip window: its class-wide defaults, sizing, the look and the
// transparency to the pointer, and the close timer that a second show restarts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>

#include <chrono>
#include <memory>
#include <thread>

#include "support/qt_wait.h"
#include "views/tooltip_window.h"

using zev::test::spinUntil;
using zev::views::TooltipWindow;

// Each test runs in a process of its own (ctest), so the class-wide defaults start unset.
TEST(TooltipWindow, DefaultsBeforeAndAfterTheFirstWindowAndSizing) {
    EXPECT_EQ(TooltipWindow::defaultDuration(), 0.0);
    EXPECT_FALSE(TooltipWindow::doneInitialSetup());
    const QColor pale = TooltipWindow::defaultBackgroundColor();
    EXPECT_NEAR(pale.redF(), 1.0, 0.01);
    EXPECT_NEAR(pale.greenF(), 0.96, 0.01);
    EXPECT_NEAR(pale.blueF(), 0.76, 0.01);
    EXPECT_EQ(pale.alphaF(), 1.0);

    TooltipWindow first;
    EXPECT_EQ(TooltipWindow::defaultDuration(), 5.0);
    EXPECT_TRUE(TooltipWindow::doneInitialSetup());
    TooltipWindow::setDefaultDuration(2.0);
    TooltipWindow second;  // the set-up is done: the duration stays
    EXPECT_EQ(TooltipWindow::defaultDuration(), 2.0);

    // Width = measured + 14; an empty text is 14 wide and one line high.
    const QFontMetrics fm(TooltipWindow::textAttributes());
    EXPECT_EQ(TooltipWindow::suggestedSizeForTooltip(""), QSize(14, fm.height()));
    const QSize s = TooltipWindow::suggestedSizeForTooltip("Present full screen");
    EXPECT_EQ(s.width(), fm.boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, "Present full screen").width() + 14);
    EXPECT_EQ(s.height(), fm.height());
    // The text fits the window with room to spare.
    first.setTooltip("Present full screen");
    first.resize(s);
    EXPECT_LE(first.field()->sizeHint().width(), s.width());
}

TEST(TooltipWindow, DurationSetBeforeTheFirstWindowKeepsItsAttributesFromBeingTaken) {
    TooltipWindow::setDefaultDuration(2.0);
    TooltipWindow w;
    EXPECT_EQ(TooltipWindow::defaultDuration(), 2.0);
    EXPECT_TRUE(w.field()->text().isEmpty());  // no " " put in to take the attributes
}

TEST(TooltipWindow, LooksAndLetsThePointerThrough) {
    TooltipWindow before;
    TooltipWindow::setDefaultBackgroundColor(QColor(10, 200, 10));
    TooltipWindow after;
    EXPECT_NE(before.palette().color(QPalette::Window), QColor(10, 200, 10));
    EXPECT_EQ(after.palette().color(QPalette::Window), QColor(10, 200, 10));
    EXPECT_NEAR(after.windowOpacity(), 0.9, 0.01);
    EXPECT_TRUE(after.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(after.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(after.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(after.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(after.testAttribute(Qt::WA_ShowWithoutActivating));
    after.setTooltip("Stop presenting");
    EXPECT_EQ(after.field()->text(), "Stop presenting");
    EXPECT_EQ(after.tooltip(), "Stop presenting");
}

namespace {
// Makes the application active: a shown and activated window of its own.
std::unique_ptr<QWidget> activeWindow() {
    auto w = std::make_unique<QWidget>();
    w->resize(50, 50);
    w->show();
    w->activateWindow();
    spinUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    return w;
}
}  // namespace

TEST(TooltipWindow, HiddenWhileTheApplicationIsInactiveShownWhenItIsActiveAgain) {
    auto other = activeWindow();
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    TooltipWindow w;
    w.setTooltip("text");
    w.orderFrontWithDuration(5.0);
    EXPECT_TRUE(w.isVisible());
    // The application's activation changes, as the platform reports them.
    w.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.timerActive());  // hidden, not closed
    w.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(w.isVisible());
    // Once closed it does not come back with the next activation.
    w.closeTooltip();
    w.applicationStateChanged(Qt::ApplicationInactive);
    w.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(w.isVisible());
}

TEST(TooltipWindow, ASecondShowRestartsTheWholeTimeThenItClosesAndSaysSo) {
    auto active = activeWindow();
    std::vector<int> closed;
    QElapsedTimer clock;
    qint64 closedAt = -1;
    bool visibleAtClose = false;
    std::unique_ptr<TooltipWindow> w;
    // When it closed, and whether it was up until then, as the handler saw it:
    // a test thread late to look can't mistake a stall of its own for a close.
    TooltipWindow::setCloseHandler([&](int alive) {
        closed.push_back(alive);
        closedAt = clock.elapsed();
        visibleAtClose = w && w->isVisible();
    });
    w = std::make_unique<TooltipWindow>();
    w->setTooltip("first");
    w->orderFrontWithDuration(2.0);
    clock.start();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->timerActive());
    // 1.5 s later (or more on a loaded machine), a second text. No event runs
    // meanwhile, so the first show's timer can't fire first however late it gets.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(closed.empty());
    const qint64 secondShow = clock.elapsed();
    w->setTooltip("second");
    w->orderFrontWithDuration(2.0);
    const int remaining = w->remainingMs();
    const qint64 looked = clock.elapsed();
    // The full time again, less what passed since the second show (and a
    // coarse timer's slack), not the first show's rest of at most 0.5 s.
    EXPECT_GE(remaining, 2000 - (looked - secondShow) - 150);
    EXPECT_EQ(w->field()->text(), "second");
    // It closes by itself, about 2 s after the second show (so well past the
    // first show's time), up until then, and tells the handler (alive 0).
    ASSERT_TRUE(spinUntil([&] { return !closed.empty(); }, 30000));
    EXPECT_GT(closedAt, 2200);
    EXPECT_GE(closedAt - secondShow, 1800);
    EXPECT_TRUE(visibleAtClose);
    EXPECT_EQ(closed, std::vector<int>{0});
    EXPECT_FALSE(w->isVisible());
    TooltipWindow::setCloseHandler({});
}
