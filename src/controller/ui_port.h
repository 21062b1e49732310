// What session code may do to the user interface. Controls and windows are
// addressed by their object names ("loginCodeField", "presentWindow", ...).
// Every call is made on the UI thread: other threads go through
// zev::main_thread::invoke/post. The Qt application implements it; tests use
// a recording fake.
#pragma once

#include <string>
#include <vector>

namespace zev::controller {

class UiPort {
public:
    virtual ~UiPort() = default;

    // Controls, by object name. Unknown names are ignored.
    virtual void setEnabled(const std::string& control, bool on) = 0;
    virtual bool isEnabled(const std::string& control) const = 0;
    virtual void setVisible(const std::string& control, bool on) = 0;
    virtual void setChecked(const std::string& control, bool on) = 0;
    virtual bool isChecked(const std::string& control) const = 0;
    virtual void setText(const std::string& control, const std::string& text) = 0;
    virtual std::string text(const std::string& control) const = 0;
    virtual void setToolTip(const std::string& control, const std::string& text) = 0;
    // Image resource names (without folder or suffix) for a button's normal and pressed look.
    virtual void setImage(const std::string& control, const std::string& image, const std::string& pressedImage) = 0;

    // Windows, by object name ("loginWindow", "presentWindow", "loadingWindow", "videoWindow", ...).
    virtual void showWindow(const std::string& window) = 0;
    virtual void hideWindow(const std::string& window) = 0;
    virtual bool isWindowVisible(const std::string& window) const = 0;
    virtual void setWindowTitle(const std::string& window, const std::string& title) = 0;
    // Shows `panel` as a sheet of `window` (modal to that window only). Optional: default shows it.
    virtual void showSheet(const std::string& panel, const std::string& window) {
        (void)window;
        showWindow(panel);
    }

    // Items of a list control (the gateway list combo box "serverListField").
    virtual void clearItems(const std::string& list) = 0;
    virtual void addItem(const std::string& list, const std::string& text) = 0;
    virtual std::vector<std::string> items(const std::string& list) const = 0;
    // Selects item `index` (-1: no selection).
    virtual void selectItem(const std::string& list, int index) = 0;
    virtual int selectedItem(const std::string& list) const = 0;

    // Modal alerts; the caller waits for the answer.
    // One "OK" button.
    virtual void messageAlert(const std::string& title, const std::string& text) = 0;
    // "Yes" (default) and "No"; true only for "Yes".
    virtual bool question(const std::string& title, const std::string& text) = 0;
    // A question with its own button texts, `yes` first and default; true only for `yes`.
    // Optional: default asks with "Yes" and "No".
    virtual bool questionWithButtons(const std::string& title, const std::string& text, const std::string& yes,
                                     const std::string& no) {
        (void)yes;
        (void)no;
        return question(title, text);
    }

    // Sliders: range and position. Optional: default has no sliders.
    virtual void setRange(const std::string& control, int min, int max) {
        (void)control;
        (void)min;
        (void)max;
    }
    virtual void setValue(const std::string& control, int value) {
        (void)control;
        (void)value;
    }
    virtual int value(const std::string& control) const {
        (void)control;
        return 0;
    }
    // The file chooser (modal): one file, no folders; "" when cancelled. Optional.
    virtual std::string chooseFile(const std::string& title) {
        (void)title;
        return {};
    }

    // Minimises a window. Optional: default leaves it as it is.
    virtual void minimizeWindow(const std::string& window) { (void)window; }

    // The key that presses a button ("\r" for Return, "" for none). Optional: default ignores it.
    virtual void setKeyEquivalent(const std::string& control, const std::string& key) {
        (void)control;
        (void)key;
    }
};

}  // namespace zev::controller
