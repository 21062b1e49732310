// Waiting in Qt tests: spin the event loop (session threads may be waiting
// for the UI thread: an alert, a control), answer alerts as they appear, and
// fail a test at once on an alert it did not expect.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

#include "support/event_wait.h"

namespace zev::test {

// Spins the event loop until `done` or the time-out; returns `done()`.
template <typename Pred>
bool spinUntil(Pred done, int ms = kEventCeilingMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// How many answerers of alerts the running test has; while it has none, any
// alert is one it did not expect.
inline int& alertAnswerers() {
    static int count = 0;
    return count;
}

// Says, for its lifetime, that the test answers the alerts that show.
struct ExpectingAlerts {
    ExpectingAlerts() { ++alertAnswerers(); }
    ~ExpectingAlerts() { --alertAnswerers(); }
    ExpectingAlerts(const ExpectingAlerts&) = delete;
    ExpectingAlerts& operator=(const ExpectingAlerts&) = delete;
};

// Fails the running test with the alert's text when an alert shows that no
// answerer takes, and closes it: the test ends with the reason instead of
// waiting forever behind a modal window. The test programs' main runs one
// for every test.
class UnexpectedAlertWatcher {
public:
    UnexpectedAlertWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (alertAnswerers() > 0) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                ADD_FAILURE() << "unexpected alert \"" << box->windowTitle().toStdString()
                              << "\": " << box->text().toStdString();
                box->reject();
            }
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
};

// Answers every alert as it appears ("Yes" to questions, "OK" to messages)
// and records the text of each, so that no test ever blocks on one.
struct AlertAnswerer {
    AlertAnswerer() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == "Yes" || b->text() == "OK") {
                        texts.push_back(box->text().toStdString());
                        icons.push_back(box->icon());
                        b->click();
                        return;
                    }
                }
            }
        });
        timer.start(10);
    }
    std::vector<std::string> texts;
    std::vector<QMessageBox::Icon> icons;  // one per answered alert
    ExpectingAlerts expecting;
    QTimer timer;
};

}  // namespace zev::test
