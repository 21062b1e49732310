// The user interface as session code sees it, over the Qt windows: controls
// and windows are found by object name across the application's windows;
// alerts are modal message boxes, raised from any thread.
#pragma once

#include <QString>

#include "controller/ui_port.h"

class QObject;
class QWidget;

namespace zev::app {

class QtUiPort : public controller::UiPort {
public:
    void setEnabled(const std::string& control, bool on) override;
    bool isEnabled(const std::string& control) const override;
    void setVisible(const std::string& control, bool on) override;
    void setChecked(const std::string& control, bool on) override;
    bool isChecked(const std::string& control) const override;
    void setText(const std::string& control, const std::string& text) override;
    std::string text(const std::string& control) const override;
    void setToolTip(const std::string& control, const std::string& text) override;
    void setImage(const std::string& control, const std::string& image, const std::string& pressedImage) override;
    void showWindow(const std::string& window) override;
    void hideWindow(const std::string& window) override;
    bool isWindowVisible(const std::string& window) const override;
    void setWindowTitle(const std::string& window, const std::string& title) override;
    void minimizeWindow(const std::string& window) override;
    void setRange(const std::string& control, int min, int max) override;
    void setValue(const std::string& control, int value) override;
    int value(const std::string& control) const override;
    std::string chooseFile(const std::string& title) override;
    void clearItems(const std::string& list) override;
    void addItem(const std::string& list, const std::string& text) override;
    std::vector<std::string> items(const std::string& list) const override;
    void selectItem(const std::string& list, int index) override;
    int selectedItem(const std::string& list) const override;
    void messageAlert(const std::string& title, const std::string& text) override;
    bool question(const std::string& title, const std::string& text) override;
    bool questionWithButtons(const std::string& title, const std::string& text, const std::string& yes,
                             const std::string& no) override;
    // The panel becomes a dialog of the window, modal to that window only.
    void showSheet(const std::string& panel, const std::string& window) override;
    // "\r" makes Return press the button; "" takes the key away.
    void setKeyEquivalent(const std::string& control, const std::string& key) override;

    // After a change of the screen's size: every window shown lies wholly on
    // its screen again; one still where it was centred is centred anew.
    static void keepWindowsOnScreen();
    // The control (widget or menu action) called `name`, or nullptr.
    static QObject* findControl(const std::string& name);
    // The window called `name` ("presentDlg" and "videoDlg" name the present and video windows).
    static QWidget* findWindow(const std::string& name);
    // Resource path of an image name ("off-1" -> ":/images/off-1.png").
    static QString imagePath(const std::string& image);
};

}  // namespace zev::app
