// Process signals: SIGHUP is ignored; SIGINT, SIGQUIT, SIGTERM and SIGTSTP are
// only noted by the handler and handed to the main thread, which asks the
// application to terminate; SIGSEGV, SIGBUS and SIGABRT are logged with
// async-signal-safe calls and then end the process with the default action.
#pragma once

#include <functional>

namespace zev::controller {

class SignalTrap {
public:
    // Runs on the main thread (through main_thread::post) for each noted signal.
    using Handler = std::function<void(int signal)>;

    // Installs the handlers and the watcher thread; false when the pipe or thread cannot be made.
    static bool install(Handler onTerminate);
    // Restores the previous actions and stops the watcher (tests, shutdown).
    static void uninstall();
    // Writes "Trapped Signal <n> -- Terminating\n" to `fd` using only write(2).
    static void writeTrappedLine(int fd, int signal);
};

}  // namespace zev::controller
