#include "controller/signal_trap.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

namespace zev::controller {
namespace {

constexpr int kNoted[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr int kAll[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGSEGV, SIGBUS, SIGABRT};
constexpr unsigned char kStopByte = 0;  // asks the watcher to end

std::mutex g_mutex;
int g_pipe[2] = {-1, -1};
std::thread g_watcher;
SignalTrap::Handler g_handler;
struct sigaction g_previous[sizeof kAll / sizeof kAll[0]];
bool g_installed = false;

// Handler of the noted signals: one byte into the pipe, nothing else.
void noteSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t r = write(g_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}

// Handler of the fatal signals: log, then die by the same signal.
void fatalSignal(int sig) {
    SignalTrap::writeTrappedLine(STDERR_FILENO, sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch(int readFd) {
    for (;;) {
        unsigned char b = 0;
        ssize_t n = read(readFd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || b == kStopByte) return;
        SignalTrap::Handler h;
        {
            std::lock_guard l(g_mutex);
            h = g_handler;
        }
        const int sig = b;
        if (h) main_thread::post([h, sig] { h(sig); });
    }
}

}  // namespace

void SignalTrap::writeTrappedLine(int fd, int sig) {
    char buf[64];
    const char head[] = "Trapped Signal ";
    const char tail[] = " -- Terminating\n";
    size_t n = 0;
    for (char c : head)
        if (c) buf[n++] = c;
    char digits[12];
    int d = 0;
    unsigned v = sig < 0 ? 0u : static_cast<unsigned>(sig);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && d < 11);
    while (d) buf[n++] = digits[--d];
    for (char c : tail)
        if (c) buf[n++] = c;
    ssize_t r = write(fd, buf, n);
    (void)r;
}

bool SignalTrap::install(Handler onTerminate) {
    std::lock_guard l(g_mutex);
    g_handler = std::move(onTerminate);
    if (g_installed) return true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);  // a full pipe drops the note instead of blocking the handler
    try {
        g_watcher = std::thread(watch, g_pipe[0]);
    } catch (...) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    for (size_t i = 0; i < sizeof kAll / sizeof kAll[0]; ++i) {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        const int sig = kAll[i];
        if (sig == SIGHUP) {
            sa.sa_handler = SIG_IGN;
        } else if (std::find(std::begin(kFatal), std::end(kFatal), sig) != std::end(kFatal)) {
            sa.sa_handler = fatalSignal;
            sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        } else {
            sa.sa_handler = noteSignal;
            sa.sa_flags = SA_RESTART;
        }
        sigaction(sig, &sa, &g_previous[i]);
    }
    (void)kNoted;
    g_installed = true;
    return true;
}

void SignalTrap::uninstall() {
    std::thread watcher;
    {
        std::lock_guard l(g_mutex);
        if (!g_installed) return;
        for (size_t i = 0; i < sizeof kAll / sizeof kAll[0]; ++i) sigaction(kAll[i], &g_previous[i], nullptr);
        unsigned char b = kStopByte;
        ssize_t r = write(g_pipe[1], &b, 1);
        (void)r;
        watcher = std::move(g_watcher);
        g_handler = nullptr;
        g_installed = false;
    }
    if (watcher.joinable()) watcher.join();
    std::lock_guard l(g_mutex);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace zev::controller
