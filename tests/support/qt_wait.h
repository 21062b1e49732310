// Waiting in Qt tests: spin the event loop (session threads may be waiting
// for the UI thread: an alert, a control), and answer alerts as they appear.
#pragma once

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
    QTimer timer;
};

}  // namespace zev::test
