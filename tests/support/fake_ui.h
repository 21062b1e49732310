// A recording stand-in for the user interface: remembers every control's
// state and every alert, and answers questions from a script. Thread-safe, so
// tests can read it while session threads write it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "controller/ui_port.h"
#include "support/event_wait.h"

namespace zev::test {

class FakeUi : public controller::UiPort {
public:
    struct Alert {
        bool question;
        std::string title;
        std::string text;
    };

    void setEnabled(const std::string& c, bool on) override;
    bool isEnabled(const std::string& c) const override;
    void setVisible(const std::string& c, bool on) override;
    void setChecked(const std::string& c, bool on) override;
    bool isChecked(const std::string& c) const override;
    void setText(const std::string& c, const std::string& t) override;
    std::string text(const std::string& c) const override;
    void setToolTip(const std::string& c, const std::string& t) override;
    void setImage(const std::string& c, const std::string& image, const std::string& pressed) override;
    void showWindow(const std::string& w) override;
    void hideWindow(const std::string& w) override;
    bool isWindowVisible(const std::string& w) const override;
    void setWindowTitle(const std::string& w, const std::string& title) override;
    void minimizeWindow(const std::string& w) override;
    bool isMinimized(const std::string& w) const;
    void clearItems(const std::string& list) override;
    void addItem(const std::string& list, const std::string& text) override;
    std::vector<std::string> items(const std::string& list) const override;
    void selectItem(const std::string& list, int index) override;
    int selectedItem(const std::string& list) const override;
    void messageAlert(const std::string& title, const std::string& text) override;
    bool question(const std::string& title, const std::string& text) override;
    void setKeyEquivalent(const std::string& c, const std::string& key) override;
    std::string keyEquivalent(const std::string& c) const;
    void setRange(const std::string& c, int min, int max) override;
    void setValue(const std::string& c, int value) override;
    int value(const std::string& c) const override;
    std::string chooseFile(const std::string& title) override;
    // The slider's range.
    std::pair<int, int> range(const std::string& c) const;
    // Answers for the next file choices, in order ("" when none is left: cancelled).
    void answerFileChoices(std::deque<std::string> paths);

    // Answers for the next questions, in order; "Yes" when none is left.
    void answerQuestions(std::deque<bool> answers);
    // Every alert so far.
    std::vector<Alert> alerts() const;
    // Waits until `pred` holds (checked on every change) or the time-out passes.
    bool waitFor(const std::function<bool(const FakeUi&)>& pred,
                 std::chrono::milliseconds timeout = test::kEventCeiling) const;

    std::string toolTip(const std::string& c) const;
    std::string image(const std::string& c) const;
    std::string pressedImage(const std::string& c) const;
    std::string windowTitle(const std::string& w) const;
    bool isVisible(const std::string& c) const;

private:
    void changed();

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::map<std::string, bool> enabled_, visible_, checked_, windows_, minimized_;
    std::map<std::string, std::string> text_, toolTip_, image_, pressed_, titles_, keys_;
    std::map<std::string, std::vector<std::string>> items_;
    std::map<std::string, int> selected_, values_;
    std::map<std::string, std::pair<int, int>> ranges_;
    std::deque<std::string> files_;
    std::vector<Alert> alerts_;
    std::deque<bool> answers_;
};

}  // namespace zev::test
