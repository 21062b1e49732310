#include "controller/extra_gateways.h"

#include <cerrno>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "Server/screen_server.h"
#include "controller/control_connection.h"
#include "controller/control_message.h"
#include "controller/session.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {

namespace {

class ScreenServerViewers : public ExtraViewers {
public:
    explicit ScreenServerViewers(server::ScreenServer& screen) : screen_(screen) {}
    void connectViewer(const std::string& address, int port) override { screen_.connectViewer(address, port); }
    void closeViewer(const std::string& address) override { screen_.closeViewer(address); }
    void stopAllViewers(const std::string& text) override {
        // A viewer that stopped reading is closed without its stop text
        // rather than holding the user interface.
        const int whole = screen_.writeToAllViewers(text, settings().viewerWriteStepMs);
        systemLog("stop text written to %d viewers", whole);
        screen_.closeAllViewers();
    }

private:
    server::ScreenServer& screen_;
};

}  // namespace

std::unique_ptr<ExtraViewers> screenServerViewers(server::ScreenServer& screen) {
    return std::make_unique<ScreenServerViewers>(screen);
}

struct ExtraGatewaySessions::Extra {
    std::string address;  // at most 32 characters
    std::shared_ptr<ControlConnection> conn;
    unsigned long long order = 0;
    std::thread reader;
    std::atomic<bool> finished{false};
    // What this gateway's next 300 or 500 may answer (main thread only):
    // a refusal is shown once per request, never for messages nobody asked.
    bool loginPending = true;
    // A present request went out and its 200 has not come yet (main thread
    // only): a 200 is taken only as the answer to our own request.
    bool presentAsked = false;
};

ExtraGatewaySessions::ExtraGatewaySessions(Session& session, ExtraViewers& viewers)
    : session_(session), viewers_(viewers) {}

ExtraGatewaySessions::~ExtraGatewaySessions() { endAll(); }

void ExtraGatewaySessions::endAll() {
    stopping_ = true;
    std::vector<std::shared_ptr<Extra>> all;
    {
        std::lock_guard lock(mutex_);
        bySocket_.clear();
        all.swap(threads_);
    }
    for (const auto& e : all) e->conn->shutdown();
    // The readers only read and post: they end at once, waiting for nobody.
    for (const auto& e : all)
        if (e->reader.joinable()) e->reader.join();
}

int ExtraGatewaySessions::multiLogin(const std::string& address) {
    reap();
    const Settings& set = settings();
    std::string error;
    auto conn = ControlConnection::connect(address, set.controlPort, set.bindAddr, set.connectTimeoutMs, error);
    if (!conn) {
        systemLog("extra gateway %s: connection failed: %s", sanitizeField(address).c_str(), error.c_str());
        const std::string title = session_.text("panel_title1");
        session_.onUi([&](UiPort& ui) { ui.messageAlert(title, error); });
        return -1;
    }
    systemLog("fsmDisconnect state\n");
    const Identity id = session_.identity();
    const std::string login = loginMessage(id, id.token);
    conn->send(login);
    systemLog("send buffer->%s %dwords\n", maskedForLog(login).c_str(), static_cast<int>(login.size()));

    auto extra = std::make_shared<Extra>();
    extra->address = address.substr(0, 32);
    extra->conn = conn;
    const int socket = conn->socket();
    {
        std::lock_guard lock(mutex_);
        extra->order = ++logins_;
        ++running_;
        try {
            extra->reader = std::thread([this, extra] { BCcontrolConnection(extra); });
        } catch (const std::system_error& e) {
            --running_;
            conn->shutdown();
            error = e.what();
        }
        if (extra->reader.joinable()) {
            bySocket_[socket] = extra;
            threads_.push_back(extra);
        }
    }
    if (!extra->reader.joinable()) {
        const std::string title = session_.text("panel_title1");
        session_.onUi([&](UiPort& ui) { ui.messageAlert(title, error); });
        return -1;
    }
    return socket;
}

void ExtraGatewaySessions::doBCclose(int socket, const std::string& address) {
    std::shared_ptr<Extra> extra;
    {
        std::lock_guard lock(mutex_);
        if (auto it = bySocket_.find(socket); it != bySocket_.end()) extra = it->second;
    }
    if (extra) {
        const std::string stop = closeUserMessage(session_.identity());
        if (!extra->conn->send(stop)) systemLog("extra gateway %s: stop not written", extra->address.c_str());
    }
    viewers_.closeViewer(address);
}

void ExtraGatewaySessions::multiLogout(int socket) {
    std::shared_ptr<Extra> extra;
    {
        std::lock_guard lock(mutex_);
        if (auto it = bySocket_.find(socket); it != bySocket_.end()) {
            extra = it->second;
            bySocket_.erase(it);
        }
    }
    // The reader wakes and ends; a stop already queued still goes out.
    if (extra) extra->conn->shutdown();
    reap();
}

void ExtraGatewaySessions::logoutAll() {
    std::map<int, std::shared_ptr<Extra>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(bySocket_);
    }
    // Each stops as when deselected: the stop, its viewer closed, logged out.
    for (const auto& [socket, extra] : all) {
        extra->conn->send(closeUserMessage(session_.identity()));
        viewers_.closeViewer(extra->address);
        extra->conn->shutdown();
    }
}

void ExtraGatewaySessions::stopAllViewers() { viewers_.stopAllViewers(closeUserMessage(session_.identity())); }

void ExtraGatewaySessions::doCloseStateFromBC() {
    stopAllViewers();
    SessionState& st = session_.state();
    st.fsmState = kStateLogin;
    if (!st.doExitCloseMessage_flag) session_.setButtons();
}

std::vector<std::string> ExtraGatewaySessions::addresses() const {
    std::lock_guard lock(mutex_);
    std::map<unsigned long long, std::string> ordered;
    for (const auto& [socket, extra] : bySocket_) ordered[extra->order] = extra->address;
    std::vector<std::string> out;
    for (auto& [order, address] : ordered) out.push_back(address);
    return out;
}

int ExtraGatewaySessions::readersRunning() const { return running_; }

void ExtraGatewaySessions::reap() {
    std::vector<std::shared_ptr<Extra>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            const auto& e = *it;
            // A registered gateway keeps its record (and its socket number) until multiLogout.
            if (e->finished && !bySocket_.count(e->conn->socket())) {
                done.push_back(e);
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& e : done)
        if (e->reader.joinable() && e->reader.get_id() != std::this_thread::get_id()) e->reader.join();
}

// ---- the reader of one extra gateway

void ExtraGatewaySessions::BCcontrolConnection(const std::shared_ptr<Extra>& extra) {
    ControlConnection& conn = *extra->conn;
    const char* const from = extra->address.c_str();
    // The gateway's messages may be cut anywhere by TCP: bytes of a message
    // not yet complete wait here for the next read, as on the main connection.
    MessageAssembler assembler;
    char buf[1024];
    for (;;) {
        if (conn.isShut() || stopping_) {
            systemLog("break 1\n");
            break;
        }
        const auto wait = conn.waitReadable(settings().keepaliveSeconds * 1000);
        if (wait == ControlConnection::Wait::Interrupted) continue;
        if (wait == ControlConnection::Wait::Failed) {
            systemLog("select error = %d\n", errno);
            systemLog("break 1\n");
            break;
        }
        if (wait == ControlConnection::Wait::Timeout) {
            if (conn.writeTimedOut()) {
                systemLog("break 5\n");
                break;
            }
            if (conn.echoFlag) {
                conn.send(keepAliveMessage(session_.identity()));
                conn.echoFlag = false;
                systemLog("***************CMD_MACECHO****************");
            } else {
                // Only logged: the connection stays.
                systemLog("*******************Network disconnect Timeout********************");
                conn.echoFlag = true;
            }
            continue;
        }
        std::size_t got = 0;
        const auto r = conn.read(buf, sizeof buf, got);
        if (r == ControlConnection::Read::Interrupted) continue;
        if (r == ControlConnection::Read::Failed) {
            systemLog("break 2 error by %s no = %d", from, errno);
            break;
        }
        if (r == ControlConnection::Read::EndOfStream) {
            if (conn.isShut() || !conn.resend998) {
                systemLog("break 4 by %s", from);
                break;
            }
            conn.send(keepAliveMessage(session_.identity()));
            systemLog("***************CMD_MACECHO**************** n == 0");
            conn.echoFlag = true;
            conn.resend998 = false;
            continue;
        }
        systemLog("\n===receive buf=====\n%s\n===receive buf(end)===== length = %d from %s\n",
                  maskedForLog(std::string_view(buf, got)).c_str(), static_cast<int>(got), from);
        const std::size_t droppedBefore = assembler.dropped();
        const auto messages = assembler.feed(buf, got);
        if (assembler.dropped() != droppedBefore)
            systemLog("dropped a message longer than %zu bytes from %s", MessageAssembler::kCapacity, from);
        for (const auto& body : messages) {
            // Closed by multiLogout: the socket is no longer ours to act on.
            if (conn.isShut() || stopping_) break;
            // Handled on the main thread, with the session's state.
            main_thread::post([this, alive = std::weak_ptr<int>(alive_), extra, fields = FieldList::split(body)] {
                if (!alive.lock() || extra->conn->isShut() || stopping_) return;
                dispatch(*extra, fields);
            });
        }
        systemLog("break 3 by %s\n", from);
    }
    // Nothing more goes out on this connection; its socket number stays
    // taken until multiLogout lets the connection go.
    conn.shutdown();
    --running_;
    extra->finished = true;
}

void ExtraGatewaySessions::dispatch(Extra& extra, const FieldList& fields) {
    ControlConnection& conn = *extra.conn;
    SessionState& st = session_.state();
    const char* const from = extra.address.c_str();
    const int code = fields.code();
    if (code == CMD_ECHO) {
        conn.send(echoReplyMessage(session_.identity(), st.dopresent_stop_flag, st.current_mode));
    } else if (code == REP_MACECHO) {
        conn.echoFlag = true;
    } else if (code == CMD_REMOTE_PRESENT) {
        // The extra gateway drives the whole presentation, as the main one does.
        session_.remotePresent(fields);
    } else if (fields.is(0, "290") || fields.is(0, "850")) {
        // Only the main gateway sets the output size or refuses the picture.
    } else if (code == REP_LOGIN) {
        extra.loginPending = false;
        const std::string request = extraPresentMessage(session_.identity());
        if (conn.send(request)) {
            extra.presentAsked = true;
            systemLog("\ncmd play send buffer->\n%s\n", maskedForLog(request).c_str());
        } else {
            systemLog("cmd play error\n");
        }
    } else if (code == REP_OK) {
        const int port = fields.number(4);
        systemLog("fsmVNCWait state, port %d, from %s", port, from);
        if (!extra.presentAsked) {
            systemLog("extra gateway %s: 200 without a present request, ignored", from);
            return;
        }
        extra.presentAsked = false;
        if (port < 1 || port > 65535 || fields.field(4).empty()) {
            // Nothing to connect to: the request failed, as a refusal does.
            systemLog("extra gateway %s: viewer port out of range in 200", from);
            session_.alert("VNC_s1");
            return;
        }
        systemLog("fsmVNCWait state:receive REP_OK from %s\n", from);
        viewers_.connectViewer(extra.address, port);
        systemLog("**** connectReverseClent ok to %s\n", from);
    } else if (code == REP_QUEUED || code == REP_REJECT) {
        systemLog("fsmVNCWait state:receive REP_REJECT or REP_QUEUED\n");
        if (extra.loginPending && loginRefused_ && loginRefused_(extra.address)) {
            extra.loginPending = false;
            extra.presentAsked = false;
        } else if (extra.loginPending || extra.presentAsked) {
            extra.loginPending = false;
            extra.presentAsked = false;
            session_.alert("VNC_s1");
        }
    }
}

}  // namespace zev::controller
