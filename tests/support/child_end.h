// Ends a helper program a test started (an X server, a viewer, a sound
// server): asked with SIGTERM first, killed if it does not go. A program
// whose exit deadlocks in its own signal handler, as one caught in the middle
// of its work on a loaded machine may, must not hang the test waiting for it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace zev::test {

// Ends `pid` and reaps it; its wait status. `grace`: how long SIGTERM may take.
inline int endChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    int status = 0;
    if (pid <= 0) return status;
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return status;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling: no event tells of an exit
    }
    std::fprintf(stderr, "child %d did not end on SIGTERM: killed\n", static_cast<int>(pid));
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace zev::test
