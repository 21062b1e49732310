// zev-window-shot: shows the login window and the present window on the X
// display of DISPLAY, with a few of the controls a presenter sees filled in,
// and writes the screen as a PNG: `zev-window-shot OUT.png`; with a second
// argument "others", the video, loading and broadcast windows instead.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/app_resources.h"
#include "app/main_windows.h"
#include "app/qt_ui_port.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zev-window-shot OUT.png [others]\n");
        return 2;
    }
    QApplication app(argc, argv);
    zev::app::initAppResources();
    zev::app::MainWindows windows({});
    zev::app::QtUiPort ui;
    ui.addItem("serverListField", "Meeting room\n127.0.0.2\n1024x768\n0");
    ui.selectItem("serverListField", 0);
    ui.setText("userNameField", "presenter-laptop");
    ui.setText("loginCodeField", "4711");
    ui.setWindowTitle("presentWindow", "Login code 4711");
    ui.setToolTip("presentButton", "Present full screen");
    ui.setImage("loadingWindow", "loading_2", "");
    ui.setImage("presentQualityLimage", "1-2", "");
    ui.setImage("signal_present", "Presentation--off_12_1", "Presentation--on_12_1");
    ui.setImage("signal_video", "Video-off_12_1", "Video-on_12_1");

    QWidget* login = zev::app::QtUiPort::findWindow("loginWindow");
    QWidget* present = zev::app::QtUiPort::findWindow("presentWindow");
    if (!login || !present) return 1;
    if (argc == 3) {
        int y = 20;
        for (const char* name : {"videoWindow", "loadingWindow", "BCDlg"}) {
            QWidget* w = zev::app::QtUiPort::findWindow(name);
            if (!w) return 1;
            w->move(20, y);
            w->show();
            y += w->height() + 10;
        }
    } else {
        login->move(40, 40);
        present->move(40, 320);
        login->show();
        present->show();
    }

    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown.push_back(w);
    int status = 1;
    // Once the X server has mapped every shown window, each is drawn again at
    // once; the screen is read over the same connection, after those drawings.
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        bool exposed = true;
        for (QWidget* w : shown) exposed = exposed && w->windowHandle() && w->windowHandle()->isExposed();
        if (!exposed && clock.elapsed() < 30000) return;  // the ceiling only guards against a hang
        poll.stop();
        for (QWidget* w : shown) w->repaint();
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = exposed && screen ? screen->grabWindow(0) : QPixmap();
        status = !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
        windows.allowClose();
        QCoreApplication::exit(status);
    });
    poll.start(20);
    app.exec();
    return status;
}
