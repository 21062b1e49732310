#include "app/main_windows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QScrollArea>

#include "views/canvas_view.h"

namespace zev::app {
namespace {

QPushButton* pushButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QToolButton* toolButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    return b;
}

QAction* item(QMenu* menu, const char* name, const QString& text, bool checkable = false) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    a->setCheckable(checkable);
    return a;
}

// A checkable item whose tick the controller alone sets.
void tickByController(QAction* a) { a->setProperty("tickByController", true); }

QLabel* label(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// A pop-up button that carries a window's menu; hidden, opened by code.
QToolButton* menuCarrier(QWidget* parent, const char* name, QMenu* menu) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->hide();
    return b;
}

}  // namespace

MainWindows::MainWindows(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
    addWindow(buildLoginWindow());
    addWindow(buildPresentWindow());
    addWindow(buildVideoWindow());
    addWindow(buildLoadingWindow());
    addWindow(buildBroadcastWindow());
    addWindow(buildResolutionAlert());
}

MainWindows::~MainWindows() {
    for (QWidget* w : windows_) delete w;
}

const std::vector<QString>& MainWindows::presentWindowButtons() {
    static const std::vector<QString> names = {
        "present_qlt", "present_1_button", "present_2_button", "present_4_button", "present_3_button",
        "presentButton", "presentButton_Stop", "show_broadcast", "capturedisp", "video_qlt"};
    return names;
}

QWidget* MainWindows::addWindow(QWidget* w) {
    w->setWindowIcon(QIcon(":/images/icon2.png"));
    w->installEventFilter(this);
    connectActions(w);
    windows_.push_back(w);
    return w;
}

void MainWindows::connectActions(QWidget* root) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        const std::string name = b->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0) continue;
        connect(b, &QAbstractButton::clicked, this, [this, name] {
            if (callbacks_.action) callbacks_.action(name);
        });
    }
    for (QAction* a : root->findChildren<QAction*>()) {
        const std::string name = a->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0) continue;
        if (a->property("tickByController").toBool()) {
            // The tick shows what the gateway reports: the click does not move it.
            connect(a, &QAction::triggered, this, [a] { a->setChecked(!a->isChecked()); });
        }
        connect(a, &QAction::triggered, this, [this, name] {
            if (callbacks_.action) callbacks_.action(name);
        });
    }
}

bool MainWindows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && !quitting_) {
        // The controller decides: it may ask, log out and quit.
        event->ignore();
        const std::string name = watched->objectName().toStdString();
        QTimer::singleShot(0, this, [this, name] {
            if (callbacks_.closeRequest) callbacks_.closeRequest(name);
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QWidget* MainWindows::buildLoginWindow() {
    auto* w = new QWidget;
    w->setObjectName("loginWindow");
    w->setWindowTitle("KTR-810");
    auto* form = new QFormLayout;
    auto* list = new QComboBox(w);
    list->setObjectName("serverListField");
    list->setMinimumWidth(220);
    auto* user = new QLineEdit(w);
    user->setObjectName("userNameField");
    auto* code = new QLineEdit(w);
    code->setObjectName("loginCodeField");
    code->setPlaceholderText("four digits");
    code->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addRow(label(w, "serverListLabel", "Gateway:"), list);
    form->addRow(label(w, "userNameLabel", "User name:"), user);
    form->addRow(label(w, "loginCodeLabel", "Login code:"), code);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pushButton(w, "searchButton", "Search"));
    auto* login = pushButton(w, "loginButton", "Login");
    buttons->addWidget(login);

    auto* v = new QVBoxLayout(w);
    v->addLayout(form);
    v->addLayout(buttons);

    connect(list, &QComboBox::currentIndexChanged, this, [this] {
        if (callbacks_.serverListChanged) callbacks_.serverListChanged();
    });
    connect(user, &QLineEdit::textEdited, this, [this] {
        if (callbacks_.userNameChanged) callbacks_.userNameChanged();
    });
    connect(code, &QLineEdit::textEdited, this, [this] {
        if (callbacks_.loginCodeChanged) callbacks_.loginCodeChanged();
    });
    // Return presses the login button only while the controller gives it the key
    // (gateway, user name and code all filled in).
    return w;
}

QMenu* MainWindows::buildPresentMenu(QWidget* parent) {
    auto* m = new QMenu(parent);
    m->setObjectName("presentMenu");
    item(m, "Menu_presentPlay", "Present");
    item(m, "present_projection_pause", "Pause");
    item(m, "present_projection_blank", "Blank", true);
    item(m, "Menu_presentStop", "Stop presenting");
    m->addSeparator();
    QMenu* res = m->addMenu("Output resolution");
    res->setObjectName("presentResolutionMenu");
    item(res, "present_display_changeresolution_1400x1050", "1400 x 1050", true);
    item(res, "present_display_changeresolution_1280x800", "1280 x 800", true);
    item(res, "present_display_changeresolution_1024x768", "1024 x 768", true);
    item(res, "present_display_changeresolution_800x600", "800 x 600", true);
    item(m, "Present_FallowDeskTop", "Follow desktop resolution", true);
    QMenu* quality = m->addMenu("Picture quality");
    quality->setObjectName("presentQualityMenu");
    item(quality, "Presentation_quality", "Presentation", true);
    item(quality, "Video_quality", "Video", true);
    item(quality, "Custom_quality", "Custom...", true);
    QMenu* input = m->addMenu("Projector input");
    input->setObjectName("presentInputMenu");
    tickByController(item(input, "present_control_VGA1", "Network picture", true));
    tickByController(item(input, "present_control_VGA2", "VGA input", true));
    item(input, "doVGA_VNCChange", "Switch input");
    m->addSeparator();
    item(m, "Present_OpenFile_Item", "Play a video file...");
    item(m, "Present_Repeat_Item", "Repeat video", true);
    item(m, "Audio_Item", "Send sound", true);
    m->addSeparator();
    item(m, "dopresentminimize", "Minimise");
    item(m, "dopresentMenuControlSearch", "Log out and search again");
    item(m, "doLogout", "Log out");
    return m;
}

QWidget* MainWindows::buildPresentWindow() {
    auto* w = new QWidget;
    w->setObjectName("presentWindow");
    w->setWindowTitle("KTR-810");
    // The buttons are direct children of the window: their geometry is in the window's coordinates.
    auto* row = new QHBoxLayout;
    row->addWidget(toolButton(w, "presentButton", "Full"));
    row->addWidget(toolButton(w, "present_1_button", "1"));
    row->addWidget(toolButton(w, "present_2_button", "2"));
    row->addWidget(toolButton(w, "present_3_button", "3"));
    row->addWidget(toolButton(w, "present_4_button", "4"));
    row->addWidget(toolButton(w, "presentButton_Stop", "Stop"));
    row->addWidget(toolButton(w, "present_qlt", "Pres. Q"));
    row->addWidget(toolButton(w, "video_qlt", "Video Q"));
    row->addWidget(toolButton(w, "capturedisp", "Capture"));
    row->addWidget(toolButton(w, "show_broadcast", "Broadcast"));
    row->addWidget(toolButton(w, "sendSoundBtn", "Sound"));
    row->addWidget(toolButton(w, "menuButton", "Menu"));
    row->addWidget(menuCarrier(w, "menuButton1", buildPresentMenu(w)));
    row->addWidget(label(w, "presentQualityLimage", ""));
    buildQualityBar(w);

    auto* v = new QVBoxLayout(w);
    v->addLayout(row);
    v->addWidget(label(w, "signal_present", ""));
    return w;
}

QWidget* MainWindows::buildQualityBar(QWidget* presentWindow) {
    // A sheet of the present window: it blocks that window only.
    auto* d = new QDialog(presentWindow);
    d->setObjectName("qualityBar_Panel");
    d->setWindowTitle("Custom quality");
    d->setWindowModality(Qt::WindowModal);
    auto* slider = new QSlider(Qt::Horizontal, d);
    slider->setObjectName("qualitySlider");
    slider->setRange(1, 20);
    slider->setValue(20);
    slider->setTickPosition(QSlider::TicksBelow);
    auto* row = new QHBoxLayout;
    row->addWidget(label(d, "qualityLowLabel", "Low"));
    row->addWidget(slider);
    row->addWidget(label(d, "qualityHighLabel", "High"));
    auto* ok = pushButton(d, "doChagneQuality_custom", "OK");
    ok->setDefault(true);
    auto* v = new QVBoxLayout(d);
    v->addLayout(row);
    v->addWidget(ok, 0, Qt::AlignRight);
    return d;
}

QMenu* MainWindows::buildVideoMenu(QWidget* parent) {
    auto* m = new QMenu(parent);
    m->setObjectName("videoMenu");
    item(m, "video_projection_playItem", "Play");
    item(m, "video_projection_pauseItem", "Pause");
    item(m, "video_projection_stopItem", "Stop");
    item(m, "video_projection_repeatItem", "Repeat", true);
    item(m, "Menu_selectVideoFile", "Choose a video file...");
    item(m, "Video_Blank_Item", "Blank", true);
    QMenu* input = m->addMenu("Projector input");
    input->setObjectName("videoInputMenu");
    tickByController(item(input, "video_control_VGA1", "Network picture", true));
    tickByController(item(input, "video_control_VGA2", "VGA input", true));
    item(input, "doVGA_VNCChange", "Switch input");
    m->addSeparator();
    item(m, "dovideominimize", "Minimise");
    item(m, "dovideoMenuControlSearch", "Log out and search again");
    item(m, "dovideologout", "Log out");
    return m;
}

QWidget* MainWindows::buildVideoWindow() {
    auto* w = new QWidget;
    w->setObjectName("videoWindow");
    w->setWindowTitle("KTR-810 video");
    auto* file = new QHBoxLayout;
    auto* name = new QLineEdit(w);
    name->setObjectName("videoFileNameField");
    name->setReadOnly(true);
    file->addWidget(name);
    file->addWidget(pushButton(w, "selectVideoFileButton", "Choose..."));

    auto* slider = new QSlider(Qt::Horizontal, w);
    slider->setObjectName("videoSlider");
    auto* volume = new QSlider(Qt::Horizontal, w);
    volume->setObjectName("volumeSlider");

    auto* controls = new QHBoxLayout;
    controls->addWidget(toolButton(w, "playVideoButton", "Play"));
    controls->addWidget(toolButton(w, "stopVideoButton", "Stop"));
    controls->addWidget(toolButton(w, "volume_DownButton", "Vol -"));
    controls->addWidget(volume);
    controls->addWidget(toolButton(w, "volume_UpButton", "Vol +"));
    controls->addWidget(label(w, "playvideotime", "00:00:00"));
    controls->addWidget(toolButton(w, "videoMenuButton", "Menu"));
    controls->addWidget(menuCarrier(w, "menuButton2", buildVideoMenu(w)));

    auto* v = new QVBoxLayout(w);
    v->addLayout(file);
    v->addWidget(slider);
    v->addLayout(controls);
    v->addWidget(label(w, "signal_video", ""));
    return w;
}

QWidget* MainWindows::buildLoadingWindow() {
    auto* w = new QWidget;
    w->setObjectName("loadingWindow");
    w->setWindowTitle("KTR-810");
    auto* v = new QVBoxLayout(w);
    v->addWidget(label(w, "loadingLabel", "Logging in..."));
    auto* bar = new QProgressBar(w);
    bar->setObjectName("loadingProgress");
    bar->setRange(0, 0);  // busy
    v->addWidget(bar);
    return w;
}

QWidget* MainWindows::buildResolutionAlert() {
    auto* w = new QWidget;
    w->setObjectName("resolutionAlert");
    w->setWindowTitle("KTR-810");
    auto* size = new QHBoxLayout;
    size->addWidget(label(w, "resolutionAlertText", "This display has no mode of the gateway's size:"));
    size->addWidget(label(w, "failWidth", ""));
    size->addWidget(label(w, "resolutionAlertTimes", "x"));
    size->addWidget(label(w, "failHeight", ""));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(pushButton(w, "docloseRLalert", "OK"));
    auto* v = new QVBoxLayout(w);
    v->addLayout(size);
    v->addLayout(row);
    return w;
}

QWidget* MainWindows::buildBroadcastWindow() {
    auto* w = new QWidget;
    w->setObjectName("BCDlg");
    w->setWindowTitle("Broadcast");
    auto* canvas = new QScrollArea(w);
    canvas->setObjectName("canvasScroll");
    canvas->setMinimumSize(420, 240);
    canvas->setWidget(new views::VXCanvasView);
    auto* row = new QHBoxLayout;
    row->addWidget(pushButton(w, "select_all", "Select all"));
    row->addWidget(pushButton(w, "cancel_all", "Clear"));
    row->addWidget(pushButton(w, "selected_device", "Present"));
    row->addWidget(pushButton(w, "sendDesk", "Send desktop"));
    row->addWidget(pushButton(w, "sendFile", "Send file"));
    row->addWidget(pushButton(w, "releaseBroadcast", "Release"));
    row->addWidget(pushButton(w, "closebroadcast", "Close"));
    auto* v = new QVBoxLayout(w);
    v->addWidget(canvas);
    v->addLayout(row);
    return w;
}

}  // namespace zev::app
