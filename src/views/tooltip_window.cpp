#include "views/tooltip_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <optional>

namespace zev::views {
namespace {

struct Defaults {
    std::optional<QColor> background;
    float duration = 0.0f;
    bool doneInitialSetup = false;
    std::optional<QFont> textAttributes;
    std::function<void(int)> onClose;
};

Defaults& defaults() {
    static Defaults d;
    return d;
}

}  // namespace

QColor TooltipWindow::defaultBackgroundColor() {
    if (!defaults().background) setDefaultBackgroundColor(QColor::fromRgbF(1.0f, 0.96f, 0.76f, 1.0f));
    return *defaults().background;
}

void TooltipWindow::setDefaultBackgroundColor(const QColor& c) { defaults().background = c; }

double TooltipWindow::defaultDuration() { return double(defaults().duration); }

void TooltipWindow::setDefaultDuration(double seconds) {
    defaults().duration = float(seconds);
    defaults().doneInitialSetup = true;
}

bool TooltipWindow::doneInitialSetup() { return defaults().doneInitialSetup; }

QFont TooltipWindow::textAttributes() { return defaults().textAttributes.value_or(QApplication::font()); }

QSize TooltipWindow::suggestedSizeForTooltip(const QString& text) {
    const QFontMetrics fm(textAttributes());
    const QRect r = fm.boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    const int height = text.isEmpty() ? fm.height() : r.height();
    return QSize(r.width() + 14, height);
}

void TooltipWindow::setCloseHandler(std::function<void(int)> h) { defaults().onClose = std::move(h); }

TooltipWindow::TooltipWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("tooltipWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowOpacity(0.9);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, defaultBackgroundColor());
    setPalette(pal);
    setAutoFillBackground(true);

    field_ = new QLabel(this);
    field_->setObjectName(QStringLiteral("tooltipField"));
    field_->setTextInteractionFlags(Qt::NoTextInteraction);
    field_->setTextFormat(Qt::PlainText);
    field_->setAlignment(Qt::AlignCenter);
    field_->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    resize(0, 0);

    closeTimer_.setSingleShot(true);
    closeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&closeTimer_, &QTimer::timeout, this, &TooltipWindow::closeTooltip);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TooltipWindow::applicationStateChanged);

    if (!defaults().doneInitialSetup) {
        setDefaultDuration(5.0);
        takeTextAttributes();
    }
}

TooltipWindow::~TooltipWindow() { closeTimer_.stop(); }

void TooltipWindow::takeTextAttributes() {
    field_->setText(QStringLiteral(" "));
    if (!defaults().textAttributes) defaults().textAttributes = field_->font();
}

void TooltipWindow::setTooltip(const QString& text) {
    tooltip_ = text;
    field_->setText(text);
}

void TooltipWindow::orderFrontWithDuration(double seconds) {
    shown_ = true;
    // While the application is inactive the tooltip waits hidden for its activation.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        show();
        raise();
    }
    // Showing again before the time is up restarts the whole time.
    closeTimer_.start(static_cast<int>(seconds * 1000.0));
}

void TooltipWindow::closeTooltip() {
    closeTimer_.stop();
    shown_ = false;
    if (defaults().onClose) defaults().onClose(alive_);
    hide();
}

void TooltipWindow::applicationStateChanged(Qt::ApplicationState state) {
    // Hidden (not closed) while the application is inactive; the timer keeps running.
    if (state == Qt::ApplicationActive) {
        if (shown_) show();
    } else if (isVisible()) {
        hide();
    }
}

}  // namespace zev::views
