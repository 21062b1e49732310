// The application's windows, built in code with the object names session code
// uses: the login, present, video, loading and broadcast windows, the
// resolution-failure panel, and the present and video windows' menus.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class QMenu;

namespace zev::app {

class MainWindows : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const std::string& control)> action;       // a button or menu item was used
        std::function<void(const std::string& window)> closeRequest;  // a window's close button
        std::function<void()> serverListChanged;                      // gateway list selection
        std::function<void()> userNameChanged;                        // user edited the user name
        std::function<void()> loginCodeChanged;                       // user edited the login code
    };

    explicit MainWindows(Callbacks callbacks);
    ~MainWindows() override;

    // Every window, top level, hidden until shown.
    const std::vector<QWidget*>& windows() const { return windows_; }
    // Lets the windows close for good (the application is quitting).
    void allowClose() { quitting_ = true; }
    bool closeAllowed() const { return quitting_; }

    // The names of the ten present buttons in window order, then the others that carry actions.
    static const std::vector<QString>& presentWindowButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildLoginWindow();
    QWidget* buildPresentWindow();
    QWidget* buildVideoWindow();
    QWidget* buildLoadingWindow();
    QWidget* buildBroadcastWindow();
    // The panel shown when the display has no mode of the gateway's size.
    QWidget* buildResolutionAlert();
    QMenu* buildPresentMenu(QWidget* parent);
    // The custom quality sheet of the present window (its slider `qualitySlider`).
    QWidget* buildQualityBar(QWidget* presentWindow);
    QMenu* buildVideoMenu(QWidget* parent);
    QWidget* addWindow(QWidget* w);
    // Connects every button and menu action under `root` to the action callback.
    void connectActions(QWidget* root);

    Callbacks callbacks_;
    std::vector<QWidget*> windows_;
    bool quitting_ = false;
};

}  // namespace zev::app
