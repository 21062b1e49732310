#include "app/qt_ui_port.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/main_thread.h"
#include "views/named_image.h"

namespace zev::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Other names session code uses for the same windows.
std::string windowName(const std::string& name) {
    static const std::map<std::string, std::string> aliases = {{"loginDlg", "loginWindow"},
                                                               {"presentDlg", "presentWindow"},
                                                               {"videoDlg", "videoWindow"},
                                                               {"loadingDlg", "loadingWindow"}};
    auto it = aliases.find(name);
    return it == aliases.end() ? name : it->second;
}

QComboBox* combo(const std::string& name) { return qobject_cast<QComboBox*>(QtUiPort::findControl(name)); }

// The part of `screen` windows go in. The work area can lag a change of the
// screen's size: one that no longer lies within the screen is stale.
QRect usableArea(const QScreen* screen) {
    const QRect whole = screen->geometry(), work = screen->availableGeometry();
    return !work.isEmpty() && whole.contains(work) ? work : whole;
}

const QScreen* screenOf(const QWidget* w) { return w->screen() ? w->screen() : QGuiApplication::primaryScreen(); }

// `frame` moved into `area`; one larger than the area keeps its top-left corner in it.
QRect fitted(QRect frame, const QRect& area) {
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    return frame;
}

// Centres `w` on `over` within `area`, and remembers that it did: a window
// still where it was centred is centred again when the screen changes.
void centre(QWidget* w, const QRect& over, const QRect& area) {
    QRect frame = w->frameGeometry();
    frame.moveCenter(over.center());
    w->move(fitted(frame, area).topLeft());
    w->setProperty("zevCentredAt", w->pos());
}

// Where a window opens: a session without a window manager places nothing by
// itself, so every window would open in the top-left corner.
void place(QWidget* w, const std::string& name) {
    const QScreen* screen = screenOf(w);
    if (!screen) return;
    const QRect area = usableArea(screen);
    if (name == "loginWindow" || name == "presentWindow" || name == "videoWindow") {
        w->adjustSize();
        centre(w, area, area);
    } else if (name == "resolutionAlert") {
        // Over the window it is about.
        w->adjustSize();
        const QWidget* present = QtUiPort::findWindow("presentWindow");
        centre(w, present && present->isVisible() ? present->frameGeometry() : area, area);
    } else if (name == "loadingWindow") {
        if (QWidget* login = QtUiPort::findWindow("loginWindow")) w->move(login->frameGeometry().topLeft());
        w->move(fitted(w->frameGeometry(), area).topLeft());
    } else {
        w->move(fitted(w->frameGeometry(), area).topLeft());
    }
}

// Panels stay above the window they were opened over, also when that window
// is shown after them.
bool isPanel(const QWidget* w) {
    const QString n = w->objectName();
    return n.endsWith("Alert") || n.endsWith("Panel");
}

// Alerts and questions open above the capture frames, which stay above the
// other windows.
void keepAboveFrames(QWidget* box) { box->setWindowFlag(Qt::WindowStaysOnTopHint, true); }

// Runs an alert on the UI thread; a raising thread waits for the answer.
template <typename F>
void onUiThread(F&& f) {
    if (main_thread::isMainThread())
        f();
    else
        main_thread::invoke(f);
}

}  // namespace

void QtUiPort::keepWindowsOnScreen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Menus and tooltips go as they came; the outline follows its window.
        if (!w->isVisible() || w->isMinimized() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
            w->objectName() == "WCDlg")
            continue;
        const QScreen* screen = screenOf(w);
        if (!screen) continue;
        const QRect area = usableArea(screen);
        const QVariant centredAt = w->property("zevCentredAt");
        if (centredAt.isValid() && centredAt.toPoint() == w->pos()) {
            // Not moved since it was centred: centred for the screen as it is now.
            const QWidget* present = findWindow("presentWindow");
            const bool overPresent = w->objectName() == "resolutionAlert" && present && present->isVisible();
            centre(w, overPresent ? present->frameGeometry() : area, area);
            continue;
        }
        QRect frame = w->frameGeometry();
        if (area.contains(frame)) continue;
        // A window larger than the screen (the area frame) shrinks to it.
        if ((frame.width() > area.width() || frame.height() > area.height()) && w->minimumWidth() <= area.width() &&
            w->minimumHeight() <= area.height())
            w->resize(std::min(w->width(), area.width() - (frame.width() - w->width())),
                      std::min(w->height(), area.height() - (frame.height() - w->height())));
        w->move(fitted(w->frameGeometry(), area).topLeft());
    }
}

QObject* QtUiPort::findControl(const std::string& name) {
    const QString n = q(name);
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->objectName() == n) return w;
    for (QWidget* w : windows)
        if (QObject* c = w->findChild<QObject*>(n)) return c;
    return nullptr;
}

QWidget* QtUiPort::findWindow(const std::string& name) {
    const QString n = q(windowName(name));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == n) return w;
    return nullptr;
}

QString QtUiPort::imagePath(const std::string& image) { return views::imageResourcePath(q(image)); }

void QtUiPort::setEnabled(const std::string& control, bool on) {
    QObject* o = findControl(control);
    if (auto* w = qobject_cast<QWidget*>(o))
        w->setEnabled(on);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setEnabled(on);
}

bool QtUiPort::isEnabled(const std::string& control) const {
    QObject* o = findControl(control);
    if (auto* w = qobject_cast<QWidget*>(o)) return w->isEnabled();
    if (auto* a = qobject_cast<QAction*>(o)) return a->isEnabled();
    return false;
}

void QtUiPort::setVisible(const std::string& control, bool on) {
    QObject* o = findControl(control);
    if (auto* w = qobject_cast<QWidget*>(o))
        w->setVisible(on);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setVisible(on);
}

void QtUiPort::setChecked(const std::string& control, bool on) {
    QObject* o = findControl(control);
    if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        b->setCheckable(true);
        b->setChecked(on);
    } else if (auto* a = qobject_cast<QAction*>(o)) {
        a->setCheckable(true);
        a->setChecked(on);
    }
}

bool QtUiPort::isChecked(const std::string& control) const {
    QObject* o = findControl(control);
    if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->isChecked();
    if (auto* a = qobject_cast<QAction*>(o)) return a->isChecked();
    return false;
}

void QtUiPort::setText(const std::string& control, const std::string& text) {
    QObject* o = findControl(control);
    const QString t = q(text);
    if (auto* e = qobject_cast<QLineEdit*>(o))
        e->setText(t);
    else if (auto* l = qobject_cast<QLabel*>(o); l && l->property("zevCaption").isValid()) {
        l->setProperty("zevCaption", t);  // written over the image, which stays
        l->update();
    } else if (auto* l = qobject_cast<QLabel*>(o))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(o))
        b->setText(t);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setText(t);
    else if (auto* s = qobject_cast<QAbstractSlider*>(o))
        s->setValue(t.toInt());
    else if (auto* c = qobject_cast<QComboBox*>(o)) {
        if (c->isEditable())
            c->setEditText(t);
        else
            c->setCurrentIndex(c->findText(t));
    }
}

std::string QtUiPort::text(const std::string& control) const {
    QObject* o = findControl(control);
    QString t;
    if (auto* e = qobject_cast<QLineEdit*>(o))
        t = e->text();
    else if (auto* l = qobject_cast<QLabel*>(o); l && l->property("zevCaption").isValid())
        t = l->property("zevCaption").toString();
    else if (auto* l = qobject_cast<QLabel*>(o))
        t = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(o))
        t = b->text();
    else if (auto* a = qobject_cast<QAction*>(o))
        t = a->text();
    else if (auto* c = qobject_cast<QComboBox*>(o))
        t = c->currentText();
    else if (auto* s = qobject_cast<QAbstractSlider*>(o))
        t = QString::number(s->value());
    return t.toStdString();
}

void QtUiPort::setToolTip(const std::string& control, const std::string& text) {
    QObject* o = findControl(control);
    if (auto* w = qobject_cast<QWidget*>(o))
        w->setToolTip(q(text));
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setToolTip(q(text));
}

void QtUiPort::setImage(const std::string& control, const std::string& image, const std::string& pressedImage) {
    QObject* o = findControl(control);
    if (!o) return;
    // The names stay on the control for the skinned buttons and for tests. A
    // button given no pressed image keeps the one it has.
    const bool keepPressed = pressedImage.empty() && qobject_cast<QAbstractButton*>(o);
    const std::string pressed = keepPressed ? o->property("zevPressedImage").toString().toStdString() : pressedImage;
    o->setProperty("zevImage", q(image));
    o->setProperty("zevPressedImage", q(pressed));
    const QPixmap normal(imagePath(image));
    if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow()) {
        // A window's image: shown in its image view when it has one (the
        // loading animation), else its icon (the minimised window's image).
        for (auto* view : w->findChildren<QLabel*>())
            if (view->property("zevWindowImage").toBool()) {
                view->setPixmap(normal);
                return;
            }
        if (!normal.isNull()) w->setWindowIcon(QIcon(normal));
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        QIcon icon;
        icon.addPixmap(normal, QIcon::Normal, QIcon::Off);
        icon.addPixmap(QPixmap(imagePath(pressed)), QIcon::Normal, QIcon::On);
        icon.addPixmap(QPixmap(imagePath(pressed)), QIcon::Active, QIcon::On);
        b->setIcon(icon);
        if (!normal.isNull()) b->setIconSize(normal.size());
    } else if (auto* l = qobject_cast<QLabel*>(o)) {
        l->setPixmap(normal);
    }
}

void QtUiPort::showWindow(const std::string& window) {
    if (QWidget* w = findWindow(window)) {
        place(w, windowName(window));
        w->show();
        w->raise();
        w->activateWindow();
        if (!isPanel(w))
            for (QWidget* panel : QApplication::topLevelWidgets())
                if (panel != w && panel->isVisible() && isPanel(panel)) panel->raise();
    }
}

void QtUiPort::hideWindow(const std::string& window) {
    if (QWidget* w = findWindow(window)) w->hide();
}

bool QtUiPort::isWindowVisible(const std::string& window) const {
    QWidget* w = findWindow(window);
    return w && w->isVisible();
}

void QtUiPort::setWindowTitle(const std::string& window, const std::string& title) {
    if (QWidget* w = findWindow(window)) w->setWindowTitle(q(title));
}

void QtUiPort::setRange(const std::string& control, int min, int max) {
    if (auto* sl = qobject_cast<QAbstractSlider*>(findControl(control))) {
        const QSignalBlocker quiet(sl);  // only the user's moves are actions
        sl->setRange(min, max);
    }
}

void QtUiPort::setValue(const std::string& control, int value) {
    if (auto* sl = qobject_cast<QAbstractSlider*>(findControl(control))) {
        const QSignalBlocker quiet(sl);
        sl->setValue(value);
    }
}

int QtUiPort::value(const std::string& control) const {
    auto* sl = qobject_cast<QAbstractSlider*>(findControl(control));
    return sl ? sl->value() : 0;
}

std::string QtUiPort::chooseFile(const std::string& title) {
    QString path;
    onUiThread([&] {
        QFileDialog dialog(QApplication::activeWindow(), q(title));
        dialog.setObjectName("openDlg");
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    });
    return path.toStdString();
}

void QtUiPort::minimizeWindow(const std::string& window) {
    if (QWidget* w = findWindow(window)) w->showMinimized();
}

void QtUiPort::clearItems(const std::string& list) {
    if (auto* c = combo(list)) c->clear();
}

void QtUiPort::addItem(const std::string& list, const std::string& text) {
    // An item may hold several lines (a gateway entry): the list shows the first.
    if (auto* c = combo(list)) {
        const QString full = q(text);
        // The first item becomes the current one by itself: that is no choice
        // of the user's, and its handler would make the login code usable
        // while the search still runs. The search selects when it ends.
        const QSignalBlocker quiet(c);
        c->addItem(full.section('\n', 0, 0), full);
    }
}

std::vector<std::string> QtUiPort::items(const std::string& list) const {
    std::vector<std::string> out;
    if (auto* c = combo(list))
        for (int i = 0; i < c->count(); ++i) out.push_back(c->itemData(i).toString().toStdString());
    return out;
}

void QtUiPort::selectItem(const std::string& list, int index) {
    if (auto* c = combo(list)) c->setCurrentIndex(index < c->count() ? index : -1);
}

int QtUiPort::selectedItem(const std::string& list) const {
    auto* c = combo(list);
    return c ? c->currentIndex() : -1;
}

void QtUiPort::messageAlert(const std::string& title, const std::string& text) {
    onUiThread([&] {
        // Every alert of the client tells of something that did not work or
        // needs the user: the warning icon, never the information one.
        QMessageBox box(QMessageBox::Warning, q(title), q(text), QMessageBox::NoButton, QApplication::activeWindow());
        box.setObjectName("messageAlert");
        keepAboveFrames(&box);
        box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
        box.exec();
    });
}

bool QtUiPort::question(const std::string& title, const std::string& text) {
    bool yes = false;
    onUiThread([&] {
        QMessageBox box(QMessageBox::Question, q(title), q(text), QMessageBox::NoButton, QApplication::activeWindow());
        box.setObjectName("questionAlert");
        keepAboveFrames(&box);
        QPushButton* y = box.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
        QPushButton* n = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
        box.setDefaultButton(y);
        box.setEscapeButton(n);
        box.exec();
        yes = box.clickedButton() == y;
    });
    return yes;
}

bool QtUiPort::questionWithButtons(const std::string& title, const std::string& text, const std::string& yes,
                                   const std::string& no) {
    bool answer = false;
    onUiThread([&] {
        QMessageBox box(QMessageBox::Warning, q(title), q(text), QMessageBox::NoButton, QApplication::activeWindow());
        box.setObjectName("questionAlert");
        keepAboveFrames(&box);
        QPushButton* y = box.addButton(q(yes), QMessageBox::AcceptRole);
        QPushButton* n = box.addButton(q(no), QMessageBox::RejectRole);
        box.setDefaultButton(y);
        box.setEscapeButton(n);
        box.exec();
        answer = box.clickedButton() == y;
    });
    return answer;
}

void QtUiPort::showSheet(const std::string& panel, const std::string& window) {
    QWidget* p = findWindow(panel);
    if (!p) return;
    QWidget* owner = findWindow(window);
    if (owner && p->parentWidget() != owner) {
        p->hide();
        p->setParent(owner, Qt::Dialog);
    }
    p->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    p->show();
    p->raise();
    p->activateWindow();
}

void QtUiPort::setKeyEquivalent(const std::string& control, const std::string& key) {
    auto* b = qobject_cast<QAbstractButton*>(findControl(control));
    if (!b) return;
    QKeySequence seq;
    if (key == "\r")
        seq = QKeySequence(Qt::Key_Return);
    else if (!key.empty())
        seq = QKeySequence(q(key));
    b->setShortcut(seq);
}

}  // namespace zev::app
