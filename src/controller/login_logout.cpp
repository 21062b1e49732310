// The login form, the login, the control reader thread and the logout.
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "controller/control_connection.h"
#include "controller/output_resolution.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

// Number of characters (UTF-8 code points) in `text`.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Lines of a gateway list entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string line(const std::vector<std::string>& l, std::size_t i) { return i < l.size() ? l[i] : std::string(); }

// The selected entry of the gateway list; empty when none.
std::string selectedEntry(UiPort& ui) {
    const auto items = ui.items("serverListField");
    const int sel = ui.selectedItem("serverListField");
    if (items.empty() || sel < 0 || static_cast<std::size_t>(sel) >= items.size()) return {};
    return items[static_cast<std::size_t>(sel)];
}

}  // namespace

// ---- login form

void Session::serverListChanged() {
    std::string entry;
    onUi([&](UiPort& ui) { entry = selectedEntry(ui); });
    if (entry.empty()) return;
    const auto l = lines(entry);
    state_.adminMode = FieldList({line(l, 3)}).number(0) == 1;
    const bool admin = state_.adminMode;
    onUi([&](UiPort& ui) {
        ui.setToolTip("serverListField", line(l, 1) + " " + line(l, 2));
        ui.setEnabled("loginCodeField", !admin);
    });
}

void Session::userNameChanged() {
    std::string name;
    onUi([&](UiPort& ui) { name = ui.text("userNameField"); });
    if (characters(name) <= 32) {
        std::lock_guard lock(mutex_);
        acceptedName_ = name;
        myName_ = sanitizeField(name);
        return;
    }
    std::string previous;
    {
        std::lock_guard lock(mutex_);
        previous = acceptedName_;
    }
    onUi([&](UiPort& ui) { ui.setText("userNameField", previous); });
    alert("init_userName");
}

void Session::changeButtonState() {
    std::string code, server, name;
    bool codeNeeded = true;
    onUi([&](UiPort& ui) {
        codeNeeded = ui.isEnabled("loginCodeField");
        code = ui.text("loginCodeField");
        server = ui.text("serverListField");
        name = ui.text("userNameField");
    });
    // The field takes four digits at most; a longer text set another way is
    // refused quietly (no alert in the middle of typing).
    if (characters(code) > 4) {
        std::string previous;
        {
            std::lock_guard lock(mutex_);
            previous = loginCode_buf_;
        }
        onUi([&](UiPort& ui) { ui.setText("loginCodeField", previous); });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        loginCode_buf_ = code;
    }
    // Return logs in only with fields a login can go with.
    const bool ready = !server.empty() && !name.empty() && (!codeNeeded || characters(code) == 4);
    onUi([ready](UiPort& ui) { ui.setKeyEquivalent("loginButton", ready ? "\r" : ""); });
}

// ---- login

void Session::doLogin() {
    if (state_.fsmState != kStateDisconnected) {
        systemLog("login ignored in state %d", state_.fsmState.load());
        return;
    }
    // A new session starts only after the previous one's reader has ended.
    closeControlSocket();
    joinReader();
    state_.already_show_message = false;

    std::string entry, codeText;
    onUi([&](UiPort& ui) {
        entry = selectedEntry(ui);
        codeText = ui.text("loginCodeField");
    });
    if (entry.empty()) {
        alert("login_s1");
        return;
    }
    if (codeText.empty() && !state_.adminMode) {
        alert("login_s3");
        return;
    }
    if (characters(codeText) != 4 && !state_.adminMode) {
        alert("login_s4");
        return;
    }
    const auto l = lines(entry);
    const std::string size = line(l, 2);
    const auto x = size.find('x');
    {
        std::lock_guard lock(mutex_);
        idss_ = line(l, 0).substr(0, 128);
        remoteIP_ = line(l, 1).substr(0, 32);
        hInfo_[0] = FieldList({size.substr(0, x)}).number(0);
        hInfo_[1] = x == std::string::npos ? 0 : FieldList({size.substr(x + 1)}).number(0);
    }

    std::string error;
    const Settings& set = settings();
    auto conn = ControlConnection::connect(remoteAddress(), set.controlPort, set.bindAddr, set.connectTimeoutMs, error);
    if (!conn) {
        systemLog("control connection to %s failed: %s", remoteAddress().c_str(), error.c_str());
        const std::string title = text("panel_title1");
        onUi([&](UiPort& ui) { ui.messageAlert(title, error); });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        conn_ = conn;
        myIP_ = conn->localAddress();
        readerConn_ = conn;
    }
    systemLog("control connection to %s from %s", conn->remoteAddress().c_str(), conn->localAddress().c_str());
    state_.remote_buf = kOriginLocal;
    runEvent("105");
    readerRunning_ = true;
    reader_ = std::thread(
            [this, conn, keepaliveMs = settings().keepaliveSeconds * 1000] { controlConnection(conn, keepaliveMs); });
}

void Session::joinReader() {
    if (!reader_.joinable()) return;
    std::shared_ptr<ControlConnection> old;
    {
        std::lock_guard lock(mutex_);
        old = readerConn_.lock();
    }
    if (old) {
        // The old session is over: its reader ends without touching the next one.
        old->retired = true;
        old->shutdown();
    }
    // The reader only reads and posts: it never waits for this thread.
    reader_.join();
}

// ---- the reader thread

void Session::controlConnection(std::shared_ptr<ControlConnection> conn, int keepaliveMs) {
    MessageAssembler assembler;
    char buf[1024];
    int waitMs = keepaliveMs;
    for (;;) {
        if (conn->isShut() || destroying_) {
            systemLog("break 1");
            break;
        }
        const auto wait = conn->waitReadable(waitMs);
        waitMs = keepaliveMs;
        if (wait == ControlConnection::Wait::Interrupted) continue;
        if (wait == ControlConnection::Wait::Failed) {
            systemLog("break 1");
            break;
        }
        if (wait == ControlConnection::Wait::Timeout) {
            if (conn->writeTimedOut()) {
                systemLog("break 5");
                break;
            }
            // The gateway's interval starts when its 998 goes out, not when
            // the step was handed over: a main thread that is late to run it
            // must not find a second step queued behind the first, which
            // would end the session before the gateway could answer.
            if (conn->keepAlivePending) continue;
            const auto sinceSent = std::chrono::steady_clock::now() - conn->keepAliveSentAt.load();
            if (sinceSent < std::chrono::milliseconds(keepaliveMs)) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::milliseconds(keepaliveMs) -
                                                                               sinceSent);
                waitMs = std::max(1, static_cast<int>(left.count()));
                continue;
            }
            conn->keepAlivePending = true;
            post([this, conn] {
                conn->keepAlivePending = false;
                keepAlive(*conn);
            });
            continue;
        }
        std::size_t got = 0;
        const auto r = conn->read(buf, sizeof buf, got);
        if (r == ControlConnection::Read::Interrupted) continue;
        if (r == ControlConnection::Read::Failed) {
            systemLog("break 2 error no = %d", errno);
            break;
        }
        if (r == ControlConnection::Read::EndOfStream) {
            if (conn->isShut()) {
                systemLog("break 1");
                break;
            }
            if (conn->resend998) {
                systemLog("*********  continue  *********");
                conn->resend998 = false;
                post([this, conn] { resendKeepAlive(*conn); });
                continue;
            }
            systemLog("resended 998");
            conn->resend998 = true;
            break;
        }
        systemLog("receive %zu bytes", got);
        const std::size_t droppedBefore = assembler.dropped();
        const auto messages = assembler.feed(buf, got);
        if (assembler.dropped() != droppedBefore)
            systemLog("dropped a message longer than %zu bytes", MessageAssembler::kCapacity);
        for (const auto& body : messages) {
            if (conn->isShut() || conn->retired) break;
            systemLog("received message, %zu bytes: %s", body.size(), maskedForLog(body).c_str());
            // Handled on the main thread, in order, whole.
            post([this, conn, fields = FieldList::split(body)]() mutable { deliver(conn, std::move(fields)); });
        }
        systemLog("break 3");
    }
    post([this, conn] { readerEnd(conn); });
    readerRunning_ = false;
}

void Session::resendKeepAlive(ControlConnection& conn) {
    if (conn.isShut()) return;
    conn.echoFlag = true;
    state_.statusChangeImage_flag = false;
    if (!state_.stop998) {
        state_.statusChangeImage_flag = true;
        conn.send(keepAliveMessage(identity()));
    }
}

void Session::keepAlive(ControlConnection& conn) {
    if (conn.isShut() || conn.retired) return;
    if (conn.echoFlag) {
        if (!state_.stop998) {
            state_.statusChangeImage_flag = true;
            conn.send(keepAliveMessage(identity()));
            conn.keepAliveSentAt = std::chrono::steady_clock::now();
            conn.echoFlag = false;
            systemLog("***************CMD_MACECHO****************");
        }
        return;
    }
    // A 998 went unanswered for a whole interval: the gateway is gone.
    state_.statusChangeImage_flag = false;
    if (isCurrent(&conn)) resumeLoginState();
    conn.echoFlag = true;
    state_.already_show_message = true;
    systemLog("999888888");
    alert("error_s2");
    systemLog("*******************Network disconnect Timeout********************");
    conn.shutdown();  // ends this reader even when the login was kept
}

void Session::dispatch(ControlConnection& conn, const FieldList& fields) {
    state_.remote_buf = kOriginLocal;
    const int code = fields.code();
    if (code == CMD_ECHO) {
        conn.send(echoReplyMessage(identity(), state_.dopresent_stop_flag, state_.current_mode));
    } else if (code == REP_MACECHO) {
        conn.echoFlag = true;
        state_.statusChangeImage_flag = false;
    } else if (code == CMD_REMOTE_PRESENT) {
        remotePresent(fields);
    } else if (fields.is(0, "290")) {
        static const std::pair<const char*, int> kWidths[] = {
                {"1024", 1024}, {"800", 800}, {"1280", 1280}, {"1400", 1400}};
        for (const auto& [t, w] : kWidths)
            if (fields.is(1, t)) hooks_.doResolutionChange(w);
    } else if (fields.is(0, "850")) {
        systemLog("fsmVNCWait state:receive 850 reject");
        state_.fsmState = kStateLogin;
        hooks_.setImageAndToolTipForbutton(false, false);
        onUi([](UiPort& ui) {
            for (const char* item : kResolutionItems) ui.setEnabled(item, false);
        });
        state_.dopresentbutton_flag = false;
        setButtons();
    } else {
        systemLog("====runFSM=====pAry[0]=%s,pAry[1]=%s,pAry[2]=%s", sanitizeField(fields.field(0)).c_str(),
                  sanitizeField(fields.field(1)).c_str(), sanitizeField(fields.field(2)).c_str());
        runFSM(fields, Origin::Gateway);
    }
}

void Session::remotePresent(const FieldList& fields) {
    state_.remote_buf = kOriginRemote;
    const int mode = modeFromText(fields.field(1));
    if (mode >= 0) {
        if (state_.noSupportVideoDriver) return;
        state_.setModeFlag(mode, true);  // the gateway enables that mode's button
        doPresent(mode);
    } else if (fields.is(1, "CLOSEUSER")) {
        if (hooks_.isStartAudioCapture()) hooks_.doStartAudioCapture();
        doPresent_stop();
    }
}

void Session::readerEnd(const std::shared_ptr<ControlConnection>& conn) {
    // A connection replaced by a newer login, or ended with the program, ends quietly.
    if (conn->retired || destroying_ || exiting_) return;
    if (!state_.already_show_message) {
        systemLog("already_show_message");
        state_.already_show_message = true;  // shown once, also when held back below
        alert("error_s2");
    }
    // A logout in progress (its question is open) finishes first; it runs
    // this end afterwards when the user kept the session.
    if (state_.Logout_ok) {
        deferredEnd_ = conn;
        return;
    }
    if (conn->retired || destroying_) return;
    // Only the session this reader served may be ended by it.
    const bool mine = isCurrent(conn.get()) || !current();
    if (mine && state_.fsmState != kStateDisconnected) resumeLoginState();
}

// ---- logout

void Session::doLogout() {
    if (state_.fsmState == kStateDisconnected) {
        systemLog("logout: not logged in");
        return;
    }
    state_.already_show_message = true;
    state_.Logout_ok = true;
    if (state_.doLogoutNotification_flag) {
        state_.doLogoutNotification_flag = false;
    } else {
        const std::string title = text("panel_title2"), body = text("logout_s1");
        bool yes = false;
        onUi([&](UiPort& ui) { yes = ui.question(title, body); });
        if (!yes) {
            logoutFinished();
            return;
        }
    }
    hooks_.stopStateImageTimer();
    if (state_.orgModeSaved) {
        state_.dopresent_blank_flag = true;
        state_.isBlank = true;
        restoreDisplayMode();
        state_.dopresent_blank_flag = false;
        state_.isBlank = false;
    }
    // A stop wins in every state: presenting, a pending request or a video
    // all end here, so the session is in state 3 at once and nothing waits
    // for an answer the gateway may never give.
    const int st = state_.fsmState;
    if (state_.dopresent_flag || (st != kStateLogin && st != kStateLoginWait)) doPresent_stop();
    completeLogout();
}

void Session::completeLogout() {
    restoreDisplayMode();  // a mode switched while the logout ran
    // Every viewer goes with the session, the extra gateways' too.
    closeEverything();
    onUi([](UiPort& ui) {
        for (const char* w : {"presentWindow", "videoWindow", "BCDlg", "VCDlg"}) ui.hideWindow(w);
        ui.showWindow("loginWindow");
        ui.setText("loginCodeField", "");
        ui.clearItems("serverListField");
    });
    cancelTimers();
    state_.fsmState = kStateDisconnected;
    closeControlSocket();
    state_.doPresentandPlayVideo_flag = false;
    state_.dopresentbutton_flag = false;
    state_.doOpenVideoDialog_flag = false;
    hooks_.sessionEnded();
    setButtons();
    hooks_.startSearch();
    logoutFinished();
}

void Session::logoutFinished() {
    state_.Logout_ok = false;
    if (auto conn = std::move(deferredEnd_)) readerEnd(conn);
}

void Session::dopresentMenuControlSearch() {
    const std::string title = text("panel_title2"), body = text("logout_s2");
    bool yes = false;
    onUi([&](UiPort& ui) { yes = ui.question(title, body); });
    if (!yes) return;
    state_.doLogoutNotification_flag = true;
    doLogout();
    hooks_.startMenuSearch();
}

void Session::dovideoMenuControlSearch() {
    const std::string title = text("panel_title2"), body = text("logout_s2");
    bool yes = false;
    onUi([&](UiPort& ui) { yes = ui.question(title, body); });
    if (!yes) return;
    state_.doLogoutNotification_flag = true;
    state_.selectLogoutmethod = true;
    hooks_.doCloseVideoDialog();
    startVideoLogout();
}

void Session::dovideologout() {
    const std::string title = text("panel_title2"), body = text("logout_s1");
    bool yes = false;
    onUi([&](UiPort& ui) { yes = ui.question(title, body); });
    if (!yes) return;
    state_.doLogoutNotification_flag = true;
    hooks_.doCloseVideoDialog();
    startVideoLogout();
}

void Session::startVideoLogout() {
    // The wait is a main-thread timer; a newer video logout replaces it.
    const uint64_t gen = ++helperGen_;
    helperPending_ = true;
    const int waitMs = state_.doExitCloseMessage_flag ? 0 : 1000;
    QTimer::singleShot(waitMs, &timers_, [this, gen] {
        if (gen != helperGen_ || destroying_) return;
        videoLogoutthread();
    });
}

void Session::videoLogoutthread() {
    doLogout();
    if (state_.selectLogoutmethod.exchange(false)) hooks_.startMenuSearch();
    helperPending_ = false;
    if (state_.doExitCloseMessage_flag.exchange(false)) hooks_.terminateApplication();
}

}  // namespace zev::controller
