// Time-outs of the requests the gateway may leave unanswered: the present
// request, the video requests (play, stop, pause, resume) and the projector
// input requests. A busy or older gateway may never answer; then the session
// gives the request up, the windows return to a usable state and the user is
// told once. A late answer then meets a state that has no row for it and
// starts nothing. The timers run on the main thread.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zev::controller {

class Session;

class RequestTimeouts {
public:
    // Created on the main thread, whose event loop runs the timers.
    explicit RequestTimeouts(Session& session);
    RequestTimeouts(const RequestTimeouts&) = delete;
    RequestTimeouts& operator=(const RequestTimeouts&) = delete;

    // The session entered `state`; a request state starts its time-out (a
    // newer entry of the same state replaces the older one's). Any thread.
    void stateEntered(int state);

    // The time-out of request state `state`; 0 for a state that waits for nothing.
    static int timeoutMsFor(int state);
    // The "message" key shown when a request of `state` gives up.
    static const char* messageKeyFor(int state);

private:
    // On the main thread: `state`'s request numbered `id` had no answer in time.
    void expire(int state, uint64_t id);
    // Gives the request of `state` up (the state machine not running); the message key to show.
    std::string giveUp(int state);

    Session& s_;
    QObject context_;  // the timers' owner on the main thread; they end with it
    std::mutex m_;
    std::map<int, uint64_t> latest_;  // the latest entry of each request state
    uint64_t entries_ = 0;
};

}  // namespace zev::controller
