#include "app/status_panels_ui.h"

#include <QAction>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "controller/status_panels.h"

namespace zev::app {
namespace {

using controller::StatusPanels;
using Sheet = StatusPanels::Sheet;

QLabel* field(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// A panel with rows of (caption, field name) and its close button.
QWidget* panel(Sheet sheet, const QString& title, std::initializer_list<std::pair<const char*, const char*>> rows,
               const char* image = nullptr) {
    auto* d = new QDialog;
    d->setObjectName(StatusPanels::panelName(sheet));
    d->setWindowTitle(title);
    auto* form = new QFormLayout;
    for (const auto& [caption, name] : rows) form->addRow(QString::fromUtf8(caption), field(d, name));
    auto* v = new QVBoxLayout(d);
    if (image) {
        auto* icon = new QLabel(d);
        icon->setObjectName(image);
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
    }
    v->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setObjectName(StatusPanels::closeAction(sheet));
    ok->setDefault(true);
    row->addWidget(ok);
    v->addLayout(row);
    return d;
}

}  // namespace

std::vector<QWidget*> buildStatusPanels() {
    return {
            panel(Sheet::About, QStringLiteral("About KTR-810"),
                  {{"Version:", "APPVersion"}, {"Protocol version:", "APPProtocolVersion"}}),
            panel(Sheet::SignalStatus, QStringLiteral("Signal status"),
                  {{"This computer:", "signalstatus_IP"},
                   {"System:", "signalstatus_OS"},
                   {"Gateway:", "signalstatus_IDSS"},
                   {"Display:", "signalstatus_Resolution"},
                   {"Wi-Fi:", "airportconnectState"},
                   {"Network:", "airportconnectNetwork"},
                   {"Rate:", "airportconnectSpeed"}},
                  "statusPanelimage2"),
            panel(Sheet::SystemStatus, QStringLiteral("System status"),
                  {{"This computer:", "Menusignalstatus_IP"},
                   {"System:", "Menusignalstatus_OS"},
                   {"Display:", "Menusignalstatus_Resolution"}}),
            panel(Sheet::WifiStatus, QStringLiteral("Wi-Fi status"),
                  {{"Wi-Fi:", "airportconnectState1"},
                   {"Network:", "airportconnectNetwork1"},
                   {"Rate:", "airportconnectSpeed1"}}),
            panel(Sheet::DisplayDeviceName, QStringLiteral("Display device"),
                  {{"Gateway:", "Menudisplaydevicename_IDSS"}}),
    };
}

void addStatusMenuItems(QMenu* menu, bool presentWindow) {
    using On = StatusPanels::On;
    const On on = presentWindow ? On::PresentWindow : On::VideoWindow;
    QMenu* status = menu->addMenu(QStringLiteral("Status"));
    status->setObjectName(presentWindow ? "presentStatusMenu" : "videoStatusMenu");
    const std::pair<Sheet, const char*> items[] = {
            {Sheet::SignalStatus, "Signal status"},
            {Sheet::SystemStatus, "System status"},
            {Sheet::WifiStatus, "Wi-Fi status"},
            {Sheet::DisplayDeviceName, "Display device name"},
    };
    for (const auto& [sheet, text] : items) {
        QAction* a = status->addAction(QString::fromUtf8(text));
        a->setObjectName(StatusPanels::openAction(sheet, on));
    }
    QAction* web = menu->addAction(QStringLiteral("Gateway web page"));
    web->setObjectName("doopenURL");  // one action for both windows
    QAction* about = menu->addAction(QStringLiteral("About KTR-810"));
    about->setObjectName(StatusPanels::openAction(Sheet::About, on));
}

}  // namespace zev::app
