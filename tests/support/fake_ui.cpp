#include "support/fake_ui.h"

#include "support/event_wait.h"

#include <algorithm>

namespace zev::test {
namespace {

template <typename M, typename V>
V lookup(const M& map, const std::string& key, V fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

void FakeUi::changed() { cv_.notify_all(); }

#define ZEV_SET(map, key, value) \
    {                            \
        std::lock_guard l(m_);   \
        map[key] = value;        \
    }                            \
    changed()

void FakeUi::setEnabled(const std::string& c, bool on) { ZEV_SET(enabled_, c, on); }
bool FakeUi::isEnabled(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(enabled_, c, true);
}
void FakeUi::setVisible(const std::string& c, bool on) { ZEV_SET(visible_, c, on); }
bool FakeUi::isVisible(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(visible_, c, true);
}
void FakeUi::setChecked(const std::string& c, bool on) { ZEV_SET(checked_, c, on); }
bool FakeUi::isChecked(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(checked_, c, false);
}
void FakeUi::setText(const std::string& c, const std::string& t) { ZEV_SET(text_, c, t); }
std::string FakeUi::text(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(text_, c, std::string());
}
void FakeUi::setToolTip(const std::string& c, const std::string& t) { ZEV_SET(toolTip_, c, t); }
std::string FakeUi::toolTip(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(toolTip_, c, std::string());
}
void FakeUi::setImage(const std::string& c, const std::string& image, const std::string& pressed) {
    {
        std::lock_guard l(m_);
        image_[c] = image;
        pressed_[c] = pressed;
    }
    changed();
}
std::string FakeUi::image(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(image_, c, std::string());
}
std::string FakeUi::pressedImage(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(pressed_, c, std::string());
}
void FakeUi::showWindow(const std::string& w) { ZEV_SET(windows_, w, true); }
void FakeUi::hideWindow(const std::string& w) { ZEV_SET(windows_, w, false); }
bool FakeUi::isWindowVisible(const std::string& w) const {
    std::lock_guard l(m_);
    return lookup(windows_, w, false);
}
void FakeUi::setWindowTitle(const std::string& w, const std::string& title) { ZEV_SET(titles_, w, title); }
std::string FakeUi::windowTitle(const std::string& w) const {
    std::lock_guard l(m_);
    return lookup(titles_, w, std::string());
}
void FakeUi::minimizeWindow(const std::string& w) { ZEV_SET(minimized_, w, true); }
bool FakeUi::isMinimized(const std::string& w) const {
    std::lock_guard l(m_);
    return lookup(minimized_, w, false);
}
void FakeUi::clearItems(const std::string& list) {
    {
        std::lock_guard l(m_);
        items_[list].clear();
        selected_[list] = -1;
    }
    changed();
}
void FakeUi::addItem(const std::string& list, const std::string& text) {
    {
        std::lock_guard l(m_);
        items_[list].push_back(text);
    }
    changed();
}
std::vector<std::string> FakeUi::items(const std::string& list) const {
    std::lock_guard l(m_);
    return lookup(items_, list, std::vector<std::string>());
}
void FakeUi::selectItem(const std::string& list, int index) { ZEV_SET(selected_, list, index); }
int FakeUi::selectedItem(const std::string& list) const {
    std::lock_guard l(m_);
    return lookup(selected_, list, -1);
}

#undef ZEV_SET

void FakeUi::messageAlert(const std::string& title, const std::string& text) {
    {
        std::lock_guard l(m_);
        alerts_.push_back({false, title, text});
    }
    changed();
}

void FakeUi::setKeyEquivalent(const std::string& c, const std::string& key) {
    {
        std::lock_guard l(m_);
        keys_[c] = key;
    }
    changed();
}
void FakeUi::setRange(const std::string& c, int min, int max) {
    {
        std::lock_guard l(m_);
        ranges_[c] = {min, max};
        auto& v = values_[c];
        v = std::clamp(v, min, max);
    }
    changed();
}
void FakeUi::setValue(const std::string& c, int value) {
    {
        std::lock_guard l(m_);
        auto r = ranges_.find(c);
        values_[c] = r == ranges_.end() ? value : std::clamp(value, r->second.first, r->second.second);
    }
    changed();
}
int FakeUi::value(const std::string& c) const {
    std::lock_guard l(m_);
    auto it = values_.find(c);
    return it == values_.end() ? 0 : it->second;
}
std::pair<int, int> FakeUi::range(const std::string& c) const {
    std::lock_guard l(m_);
    auto it = ranges_.find(c);
    return it == ranges_.end() ? std::pair<int, int>{0, 0} : it->second;
}
std::string FakeUi::chooseFile(const std::string&) {
    std::lock_guard l(m_);
    if (files_.empty()) return {};
    std::string f = files_.front();
    files_.pop_front();
    return f;
}
void FakeUi::answerFileChoices(std::deque<std::string> paths) {
    std::lock_guard l(m_);
    files_ = std::move(paths);
}
std::string FakeUi::keyEquivalent(const std::string& c) const {
    std::lock_guard l(m_);
    return lookup(keys_, c, std::string());
}

bool FakeUi::question(const std::string& title, const std::string& text) {
    bool answer = true;
    {
        std::lock_guard l(m_);
        alerts_.push_back({true, title, text});
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    changed();
    return answer;
}

void FakeUi::answerQuestions(std::deque<bool> answers) {
    std::lock_guard l(m_);
    answers_ = std::move(answers);
}

std::vector<FakeUi::Alert> FakeUi::alerts() const {
    std::lock_guard l(m_);
    return alerts_;
}

bool FakeUi::waitFor(const std::function<bool(const FakeUi&)>& pred, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock l(m_);
    while (true) {
        l.unlock();
        const bool done = pred(*this);
        l.lock();
        if (done) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            l.unlock();
            return pred(*this);
        }
        if (hasWaitPump()) {
            // The main thread's posted work may be what the test waits for.
            l.unlock();
            pumpWhileWaiting();
            l.lock();
            continue;
        }
        // Short waits: a change between the check and the wait is not lost.
        cv_.wait_for(l, std::chrono::milliseconds(20));
    }
}

}  // namespace zev::test
