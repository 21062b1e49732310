// Presenting to extra gateways: besides the session's gateway, each gateway
// selected on the broadcast canvas gets a control connection of its own,
// logged in with the group token, asked to present as soon as it accepts,
// and becomes one more viewer of the same screen server. Each has a reader
// thread that reassembles its messages exactly as the session's reader does.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zev::server {
class ScreenServer;
}

namespace zev::controller {

class ControlConnection;
class FieldList;
class Session;

// What the extra gateways need of the screen server.
class ExtraViewers {
public:
    virtual ~ExtraViewers() = default;
    // Opens the reverse connection to the gateway's viewer (returns at once).
    virtual void connectViewer(const std::string& address, int port) = 0;
    // Closes the viewer connection of exactly this address.
    virtual void closeViewer(const std::string& address) = 0;
    // Writes `text` whole onto every viewer connection (bounded in time),
    // then closes them all.
    virtual void stopAllViewers(const std::string& text) = 0;
};

// The screen server's viewers (the program's).
std::unique_ptr<ExtraViewers> screenServerViewers(server::ScreenServer& screen);

class ExtraGatewaySessions {
public:
    ExtraGatewaySessions(Session& session, ExtraViewers& viewers);
    // endAll().
    ~ExtraGatewaySessions();
    ExtraGatewaySessions(const ExtraGatewaySessions&) = delete;
    ExtraGatewaySessions& operator=(const ExtraGatewaySessions&) = delete;

    // Connects to the gateway's control port, writes the login with the
    // group token and starts its reader. Returns the control socket (its
    // number stays taken until multiLogout), or -1 after an alert with the
    // system's error text.
    int multiLogin(const std::string& address);
    // Stops presenting on one extra gateway: 130 on its control connection,
    // its viewer connection closed.
    void doBCclose(int socket, const std::string& address);
    // Closes the control connection; its reader ends. Unknown sockets: nothing.
    void multiLogout(int socket);
    // Stops and logs out every extra gateway (the session ended): 130, its
    // viewer closed, its control connection closed.
    void logoutAll();
    // The stop of every gateway when the broadcast window closes: the stop
    // text onto every viewer connection, all of them closed, state 3.
    void doCloseStateFromBC();
    // Only the first two steps of it: the stop text and the closing.
    void stopAllViewers();

    // Closes every extra connection and waits for the readers (the
    // application's end): no extra gateway asks for a viewer after it.
    void endAll();

    // Who hears that a gateway refused or queued the group login (on its
    // reader's thread). When it takes the refusal (true), it tells the user
    // itself; otherwise the refusal shows "VNC_s1". Set before any login.
    void onLoginRefused(std::function<bool(const std::string& address)> f) { loginRefused_ = std::move(f); }

    // Addresses of the extra gateways logged in to, in the order of login.
    std::vector<std::string> addresses() const;
    // Readers still running (tests).
    int readersRunning() const;

private:
    struct Extra;
    void BCcontrolConnection(const std::shared_ptr<Extra>& extra);
    void dispatch(Extra& extra, const FieldList& fields);
    // Joins the readers that have ended and are no longer registered.
    void reap();

    Session& session_;
    ExtraViewers& viewers_;
    std::function<bool(const std::string& address)> loginRefused_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<Extra>> bySocket_;  // logged in, until multiLogout
    std::vector<std::shared_ptr<Extra>> threads_;     // every reader not joined yet
    unsigned long long logins_ = 0;                   // order of login
    // Messages are handled on the main thread; work posted there checks this first.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zev::controller
