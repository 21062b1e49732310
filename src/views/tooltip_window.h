// The tooltip window of the present window's tool buttons: a small pale
// yellow, slightly translucent, borderless window above the others, which
// lets the pointer through and closes itself after a set time.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

namespace zev::views {

class TooltipWindow : public QWidget {
    Q_OBJECT
public:
    // The default background colour (pale yellow until replaced).
    static QColor defaultBackgroundColor();
    // Replaces it for windows created afterwards.
    static void setDefaultBackgroundColor(const QColor& c);
    // Seconds a shown tooltip stays: 0 until set, 5 once a window was created.
    static double defaultDuration();
    // Stores it (in single precision) and marks the initial set-up done.
    static void setDefaultDuration(double seconds);
    static bool doneInitialSetup();
    // The size for `text`: measured with the text attributes, 14 points wider.
    static QSize suggestedSizeForTooltip(const QString& text);
    // The font tooltips are measured with (captured from the first window's field).
    static QFont textAttributes();
    // Called with `alive` whenever a tooltip window closes.
    static void setCloseHandler(std::function<void(int alive)> h);

    TooltipWindow();
    ~TooltipWindow() override;

    // Keeps and shows the text.
    void setTooltip(const QString& text);
    const QString& tooltip() const { return tooltip_; }
    // Shows the window without activating it and (re)starts the close timer.
    void orderFrontWithDuration(double seconds);
    // Takes the text attributes from this window's field (once per process, by the caller).
    void takeTextAttributes();
    // Tells the close handler, then leaves the screen.
    void closeTooltip();
    bool timerActive() const { return closeTimer_.isActive(); }
    int remainingMs() const { return closeTimer_.remainingTime(); }
    QLabel* field() const { return field_; }

    // Hides a shown tooltip while the application is inactive, and shows it
    // again on activation (connected to the application's state changes).
    void applicationStateChanged(Qt::ApplicationState state);

private:
    QTimer closeTimer_;
    QString tooltip_;
    int alive_ = 0;
    QLabel* field_;
    bool shown_ = false;  // ordered front and not closed (hidden while the application is inactive)
};

}  // namespace zev::views
