// How long a test waits for the event it needs before calling it a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zev::test {

// Far above any normal time, even on a loaded two-core machine: reaching it
// means the event never comes, not that the machine was slow.
inline constexpr int kEventCeilingMs = 60000;
inline constexpr std::chrono::milliseconds kEventCeiling{kEventCeilingMs};

// What a waiting test keeps doing meanwhile: the session lives on the main
// thread, so a test waiting there for the gateway or the viewer must let the
// main thread's posted work and timers run. The test main installs it; it
// does nothing on other threads.
inline std::function<void()>& waitPump() {
    static std::function<void()> pump;
    return pump;
}
inline bool hasWaitPump() { return bool(waitPump()); }
inline void pumpWhileWaiting() {
    if (auto& pump = waitPump()) pump();
}

// Waits on `cv` (with `lock` held) until `done`, at most `timeout`; on the
// main thread it runs the wait pump meanwhile.
template <typename Pred>
bool waitServing(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                 Pred done) {
    if (!hasWaitPump()) return cv.wait_for(lock, timeout, done);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        lock.unlock();
        pumpWhileWaiting();
        lock.lock();
        if (!done()) cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zev::test
