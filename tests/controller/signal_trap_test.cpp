// Signal handling: crash signals are logged and still end the process by the
// same signal; termination signals reach the main thread as a request.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "controller/signal_trap.h"
#include "platform/main_thread.h"
#include "support/event_wait.h"

namespace zc = zev::controller;

namespace {

class SignalTrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        zev::main_thread::uninstall();
    }
    void TearDown() override { zc::SignalTrap::uninstall(); }

    // Waits (bounded) until a signal has been handed over.
    int waitForSignal() {
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (noted == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return noted.exchange(0);
    }

    std::atomic<int> noted{0};
};

TEST_F(SignalTrapTest, CrashSignalsAreLoggedAndKillTheProcess) {
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
                {
                    zc::SignalTrap::install([](int) {});
                    raise(sig);
                    _exit(0);  // not reached when the signal ends the process
                },
                ::testing::KilledBySignal(sig), "Trapped Signal " + std::to_string(sig) + " -- Terminating");
    }
}

// A real invalid write, which the undefined-behaviour checker of a sanitized
// build must not stop before the fault happens.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
    volatile int* p = nullptr;
    *p = 1;
}

TEST_F(SignalTrapTest, RealFaultDiesBySegv) {
    EXPECT_EXIT(
            {
                zc::SignalTrap::install([](int) {});
                writeThroughNull();
                _exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "Trapped Signal 11 -- Terminating");
}

TEST_F(SignalTrapTest, TerminationSignalsBecomeARequestOnTheMainThread) {
    std::atomic<bool> onMain{false};
    std::thread::id mainId = std::this_thread::get_id();
    // A dispatcher that runs tasks on this thread when it polls.
    std::mutex m;
    std::vector<zev::main_thread::Task> queue;
    zev::main_thread::install(
            [&](zev::main_thread::Task t) {
                std::lock_guard l(m);
                queue.push_back(std::move(t));
            },
            [&] { return std::this_thread::get_id() == mainId; });
    ASSERT_TRUE(zc::SignalTrap::install([&](int sig) {
        onMain = std::this_thread::get_id() == mainId;
        noted = sig;
    }));
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGTSTP}) {
        SCOPED_TRACE(sig);
        raise(sig);
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (noted == 0 && std::chrono::steady_clock::now() < end) {
            std::vector<zev::main_thread::Task> run;
            {
                std::lock_guard l(m);
                run.swap(queue);
            }
            for (auto& t : run) t();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(noted.exchange(0), sig);
        EXPECT_TRUE(onMain);
    }
    zev::main_thread::uninstall();
}

TEST_F(SignalTrapTest, HangupIsIgnored) {
    ASSERT_TRUE(zc::SignalTrap::install([&](int sig) { noted = sig; }));
    raise(SIGHUP);
    raise(SIGTERM);  // a marker: handed over after SIGHUP would have been
    EXPECT_EQ(waitForSignal(), SIGTERM);
}

TEST_F(SignalTrapTest, UninstallRestoresThePreviousAction) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    ASSERT_TRUE(zc::SignalTrap::install([](int) {}));
    zc::SignalTrap::uninstall();
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TrappedLine, FormatsTheNumberWithoutStdio) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    zc::SignalTrap::writeTrappedLine(fds[1], 7);
    zc::SignalTrap::writeTrappedLine(fds[1], 0);
    close(fds[1]);
    char buf[128] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Trapped Signal 7 -- Terminating\nTrapped Signal 0 -- Terminating\n");
}

}  // namespace
