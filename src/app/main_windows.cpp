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
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "views/canvas_view.h"

#include "app/status_panels_ui.h"
#include "views/image_button.h"
#include "views/named_image.h"
#include "views/skinned_window.h"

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

// A signal button: the Wi-Fi image with the login code written over it. The
// code is a caption (the "zevCaption" property, which the UI port sets), so
// that giving it never takes the image away.
class CaptionedImage : public QLabel {
public:
    CaptionedImage(QWidget* parent, const char* name, const QString& image) : QLabel(parent) {
        setObjectName(name);
        setProperty("zevCaption", QString());
        setProperty("zevImage", image);
        setPixmap(QPixmap(views::imageResourcePath(image)));
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QLabel::paintEvent(e);
        const QString caption = property("zevCaption").toString();
        if (caption.isEmpty()) return;
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, caption);
    }
};

// A present-window tool button by tag, with its normal and pressed images.
views::PresentToolButton* presentTool(QWidget* parent, const char* name, int tag, const QString& text,
                                      const QString& image, const QString& pressed) {
    auto* b = new views::PresentToolButton(tag, parent);
    b->setObjectName(name);
    b->setText(text);
    b->setImages(image, pressed);
    return b;
}

// The minimise and close buttons of the skinned windows with a header.
const views::WindowButtonImages kLoginWindowButtons{{"login_min_off", "login_min_down", "login_min_press"},
                                                    {"login_close_off", "login_close_down", "login_close_press"}};
const views::WindowButtonImages kWindowButtons{{"off-9", "move-9", "on-9"}, {"off-10", "move-10", "on-10"}};
constexpr int kHeaderHeight = 30;  // the dark band along the top of the background images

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
    // The panels first: they may become dialogs of the present or video window,
    // and so go before their owner when the windows are deleted.
    for (QWidget* panel : buildStatusPanels()) addWindow(panel);
    addWindow(buildLoginWindow());
    addWindow(buildPresentWindow());
    addWindow(buildVideoWindow());
    addWindow(buildLoadingWindow());
    addWindow(buildBroadcastWindow());
    addWindow(buildResolutionAlert());

    // Saves the application's data store, from any of the client's windows: a
    // shortcut works only while a window that carries it shows.
    QWidget* login = nullptr;
    for (QWidget* w : windows_)
        if (w->objectName() == "loginWindow") login = w;
    auto* save = new QAction(login);
    save->setObjectName("saveAction");
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::ApplicationShortcut);
    for (QWidget* w : windows_) w->addAction(save);
    connect(save, &QAction::triggered, this, [this] {
        if (callbacks_.action) callbacks_.action("saveAction");
    });
}

MainWindows::~MainWindows() {
    for (QWidget* w : windows_) delete w;
}

const std::vector<QString>& MainWindows::presentWindowButtons() {
    static const std::vector<QString> names = {
            "present_qlt",   "present_1_button",   "present_2_button", "present_4_button", "present_3_button",
            "presentButton", "presentButton_Stop", "show_broadcast",   "capturedisp",      "video_qlt"};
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
        if (name.empty() || name.rfind("qt_", 0) == 0 || b->property("zevWindowButton").toBool()) continue;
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
    // Digits only and no more than four: its length is checked when the user logs in.
    code->setMaxLength(4);
    code->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), code));
    form->addRow(label(w, "serverListLabel", "Gateway:"), list);
    form->addRow(label(w, "userNameLabel", "User name:"), user);
    form->addRow(label(w, "loginCodeLabel", "Login code:"), code);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* search = new views::HoverButton("login_search_off", "login_search_on", "login_search_press", w);
    search->setObjectName("searchButton");
    search->setText("Search");
    buttons->addWidget(search);
    auto* login = new views::HoverButton("login_Ok_off", "login_Ok_on", "login_Ok_press", w);
    login->setObjectName("loginButton");
    login->setText("Login");
    buttons->addWidget(login);

    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(16, 10, 8, 16);
    v->addLayout(form);
    v->addStretch();
    v->addLayout(buttons);
    views::addWindowHeader(w, kHeaderHeight, kLoginWindowButtons);
    views::skinWindow(w, "present_bg");

    connect(list, &QComboBox::currentIndexChanged, this, [this] {
        if (callbacks_.serverListChanged) callbacks_.serverListChanged();
    });
    connect(user, &QLineEdit::textEdited, this, [this] {
        if (callbacks_.userNameChanged) callbacks_.userNameChanged();
    });
    connect(code, &QLineEdit::textEdited, this, [this] {
        if (callbacks_.loginCodeChanged) callbacks_.loginCodeChanged();
    });
    // Return presses the login button only while the controller gives it the
    // key (gateway, user name and code all valid); fields the session fills or
    // empties (a logout) count as well, once the session's change is done.
    auto refresh = [this] {
        if (callbacks_.loginCodeChanged) callbacks_.loginCodeChanged();
    };
    connect(code, &QLineEdit::textChanged, this, refresh, Qt::QueuedConnection);
    connect(user, &QLineEdit::textChanged, this, refresh, Qt::QueuedConnection);
    connect(list, &QComboBox::currentIndexChanged, this, refresh, Qt::QueuedConnection);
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
    QMenu* capture = m->addMenu("Capture");
    capture->setObjectName("presentCaptureMenu");
    item(capture, "doSelectAreaCapture", "Present an area");
    item(capture, "doGetWindowRange_WC", "Pick a window");
    item(capture, "doChooseWindow_WC", "Present the picked window");
    item(capture, "presentWholeScreen", "Present the whole screen");
    m->addSeparator();
    item(m, "Present_OpenFile_Item", "Play a video file...");
    item(m, "Present_Repeat_Item", "Repeat video", true);
    item(m, "Audio_Item", "Send sound", true);
    m->addSeparator();
    item(m, "dopresentminimize", "Minimise");
    addStatusMenuItems(m, true);
    m->addSeparator();
    item(m, "dopresentMenuControlSearch", "Log out and search again");
    item(m, "doLogout", "Log out");
    return m;
}

QWidget* MainWindows::buildPresentWindow() {
    auto* w = new QWidget;
    w->setObjectName("presentWindow");
    w->setWindowTitle("KTR-810");
    // The buttons are direct children of the window: their geometry is in the window's coordinates.
    // Tags are the buttons' places in the controller's index of the ten.
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(presentTool(w, "presentButton", 5, "Full", "off-1", "on-1"));
    row->addWidget(presentTool(w, "present_1_button", 1, "1", "off-5", "on-5"));
    row->addWidget(presentTool(w, "present_2_button", 2, "2", "off-6", "on-6"));
    row->addWidget(presentTool(w, "present_3_button", 4, "3", "off-7", "on-7"));
    row->addWidget(presentTool(w, "present_4_button", 3, "4", "off-8", "on-8"));
    row->addWidget(presentTool(w, "presentButton_Stop", 6, "Stop", "off-2", "on-2"));
    row->addWidget(presentTool(w, "present_qlt", 0, "Pres. Q", "qlt-p-off", "qlt-p-on"));
    row->addWidget(presentTool(w, "video_qlt", 9, "Video Q", "qlt-v-off", "qlt-v-on"));
    row->addWidget(presentTool(w, "capturedisp", 8, "Capture", "off-4", "on-4"));
    row->addWidget(presentTool(w, "show_broadcast", 7, "Broadcast", "off-3", "on-3"));
    // Its image says whether the sound is on; the controller sets it.
    auto* sound = new views::ImageButton(w);
    sound->setImages("top-1_off_05", "top-1_on_05");
    sound->setObjectName("sendSoundBtn");
    sound->setText("Sound");
    sound->setTitleColor(QColor::fromRgbF(0.5, 0.5, 0.5));
    sound->setTitleOffset(5);
    row->addWidget(sound);
    auto* menu = new views::PresentMenuButton("off-m", "on-m", w);
    menu->setObjectName("menuButton");
    menu->setText("Menu");
    row->addWidget(menu);
    row->addWidget(menuCarrier(w, "menuButton1", buildPresentMenu(w)));
    row->addWidget(label(w, "presentQualityLimage", ""));
    buildQualityBar(w);

    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(14, 6, 8, 6);
    v->setSpacing(4);
    v->addLayout(row);
    auto* bottom = new QHBoxLayout;
    // Until the first Wi-Fi reading: the no-signal image.
    bottom->addWidget(new CaptionedImage(w, "signal_present", "Presentation--off_12_4"));
    bottom->addStretch();
    // Opens the video window (play a video file through the gateway).
    auto* openVideo = toolButton(w, "openVideoButton", "Play video...");
    openVideo->setToolButtonStyle(Qt::ToolButtonTextOnly);
    openVideo->setMaximumHeight(16);  // no taller than the text line beside it
    bottom->addWidget(openVideo);
    v->addLayout(bottom);
    views::addWindowHeader(w, kHeaderHeight, kWindowButtons);
    views::skinWindow(w, "bg");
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
    item(m, "video_backItem", "Back to the present window");
    item(m, "dovideominimize", "Minimise");
    addStatusMenuItems(m, false);
    m->addSeparator();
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
    slider->setRange(0, 0);  // the chosen movie's seconds
    auto* volume = new QSlider(Qt::Horizontal, w);
    volume->setObjectName("volumeSlider");
    volume->setRange(0, 17);  // the gateway's volume levels
    volume->setValue(17);
    // Only the user's moves are actions (the controller's own changes block signals).
    connect(volume, &QSlider::valueChanged, this, [this] {
        if (callbacks_.action) callbacks_.action("volumeSlider");
    });

    auto* controls = new QHBoxLayout;
    // The play image until a video plays; the controller changes it with the video's state.
    auto* play = toolButton(w, "playVideoButton", "Play");
    play->setIcon(QIcon(views::imageResourcePath("Video-off_03")));
    play->setIconSize(views::namedImage("Video-off_03").size());
    controls->addWidget(play);
    controls->addWidget(toolButton(w, "stopVideoButton", "Stop"));
    controls->addWidget(toolButton(w, "volume_DownButton", "Vol -"));
    controls->addWidget(volume);
    controls->addWidget(toolButton(w, "volume_UpButton", "Vol +"));
    controls->addWidget(label(w, "playvideotime", "00:00:00"));
    controls->addWidget(label(w, "mediainfo_time", "00:00:00"));
    controls->addWidget(toolButton(w, "videoMenuButton", "Menu"));
    controls->addWidget(menuCarrier(w, "menuButton2", buildVideoMenu(w)));
    // Always usable: the way back to the present window, whatever the video does.
    controls->addWidget(toolButton(w, "videoBackButton", "Back"));

    auto* v = new QVBoxLayout(w);
    v->addLayout(file);
    v->addWidget(slider);
    v->addLayout(controls);
    v->addWidget(new CaptionedImage(w, "signal_video", "Video-off_12_4"));
    views::addWindowHeader(w, kHeaderHeight, kWindowButtons);
    views::skinWindow(w, "video_bg");
    return w;
}

QWidget* MainWindows::buildLoadingWindow() {
    auto* w = new QWidget;
    w->setObjectName("loadingWindow");
    w->setWindowTitle("KTR-810");
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(18, 14, 18, 14);
    auto* row = new QHBoxLayout;
    // Shows the window's image: the session cycles it through the loading animation.
    auto* animation = label(w, "loadingImage", "");
    animation->setProperty("zevWindowImage", true);
    animation->setFixedSize(32, 32);
    row->addWidget(animation);
    row->addWidget(label(w, "loadingLabel", "Logging in..."), 1);
    v->addLayout(row);
    auto* bar = new QProgressBar(w);
    bar->setObjectName("loadingProgress");
    bar->setRange(0, 0);  // busy
    v->addWidget(bar);
    views::skinWindow(w, "loading_bg");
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
    // (Room for the status line within the window's image.)
    canvas->setMinimumSize(420, 220);
    canvas->setWidget(new views::VXCanvasView);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(pushButton(w, "select_all", "Select all"));
    row->addWidget(pushButton(w, "cancel_all", "Clear"));
    row->addWidget(pushButton(w, "selected_device", "Show selected"));
    row->addWidget(pushButton(w, "sendDesk", "Send desktop"));
    row->addWidget(pushButton(w, "sendFile", "Send file"));
    row->addWidget(pushButton(w, "releaseBroadcast", "Release"));
    row->addWidget(pushButton(w, "closebroadcast", "Close"));
    auto* v = new QVBoxLayout(w);
    v->addWidget(canvas);
    // What the broadcast is doing: sending, taking the picture down.
    v->addWidget(label(w, "bcStatus", ""));
    v->addLayout(row);
    views::skinWindow(w, "BroadCast-off");
    return w;
}

}  // namespace zev::app
