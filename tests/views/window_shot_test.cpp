// The login and present windows as a presenter sees them on an X server
// without a compositing manager: shaped by their images, drawn, and written
// as a screenshot to the build folder's test-output/ for a look.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

#include "support/xserver.h"

TEST(WindowShot, LoginAndPresentWindowsUnderXvfb) {
    auto x = zev::test::XServer::xvfb(1024, 768, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    std::filesystem::create_directories(ZEV_SHOT_DIR);
    const QString out = QStringLiteral(ZEV_SHOT_DIR "/login-and-present-windows.png");
    std::filesystem::remove(out.toStdString());

    QProcess shot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    shot.setProcessEnvironment(env);
    shot.setProcessChannelMode(QProcess::ForwardedChannels);
    shot.start(ZEV_WINDOW_SHOT, {out});
    ASSERT_TRUE(shot.waitForFinished(60000));
    ASSERT_EQ(shot.exitCode(), 0);

    const QImage img(out);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(1024, 768));
    auto rgb = [&](int x, int y) { return QColor(img.pixel(x, y)); };
    // The login window at (40, 40), 400 x 232: its rounded corner leaves the
    // screen's black root window showing; its header is dark, its body light.
    EXPECT_EQ(rgb(40, 40), QColor(Qt::black));
    EXPECT_EQ(rgb(439, 271), QColor(Qt::black));
    EXPECT_LT(rgb(240, 48).lightness(), 100);
    EXPECT_GT(rgb(240, 240 - 40 + 40 - 20).lightness(), 200);
    // The present window at (40, 320): its header, and the row of light tool tiles under it.
    EXPECT_EQ(rgb(40, 320), QColor(Qt::black));
    EXPECT_LT(rgb(440, 328).lightness(), 100);
    EXPECT_GT(rgb(40 + 30, 320 + 80).lightness(), 180);
}
