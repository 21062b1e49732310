#include "httpm/httpm_main.h"

#include <civetweb.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "httpm/http_file_server.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::httpm {
namespace {

struct Glue;
void stopGlue(Glue& g);

struct Glue {
    // At process exit a server nobody stopped is stopped here.
    ~Glue() { stopGlue(*this); }
    HttpFileServer server;
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool started = false;  // the thread was started and not stopped since
    bool running = false;  // the server listens
    bool gaveUp = false;   // the server could not listen: the client runs on without it
    bool stop = false;
};

Glue& glue() {
    static Glue g;
    return g;
}

// The server thread: sets the server up, then waits until the application stops it.
void httpm_main(uint16_t port) {
    Glue& g = glue();
    HttpFileServer& server = httpServer();
    std::string error;
    if (!server.start(port, "mongoose.conf", &error)) {
        if (error.rfind("Error setting option \"ports\"", 0) == 0) {
            // The port is fixed, and another program (another user's copy of
            // the client, say) may hold it: said once, and everything else goes on.
            std::fprintf(stderr,
                         "Playing videos through the gateway is off: port %u is held by another program "
                         "(perhaps another user's copy of this client)\n",
                         unsigned(port));
            std::fflush(stderr);
            std::lock_guard l(g.m);
            g.gaveUp = true;
            g.cv.notify_all();
            return;
        }
        std::fputs(error.c_str(), stderr);
        std::fflush(stderr);
        std::fflush(stdout);
        // A broken configuration file is the user's to mend.
        std::_Exit(1);
    }
    {
        std::unique_lock l(g.m);
        g.running = true;
        g.cv.notify_all();
        g.cv.wait(l, [&] { return g.stop; });
    }
    systemLog("Exiting, waiting for all threads to finish...");
    server.stop();
    systemLog(" done.\n");
    std::lock_guard l(g.m);
    g.running = false;
}

}  // namespace

HttpFileServer& httpServer() { return glue().server; }

bool startHttpThread() {
    Glue& g = glue();
    std::unique_lock l(g.m);
    if (g.started) return true;
    const uint16_t port = settings().httpPort;
    try {
        g.thread = std::thread(httpm_main, port);
    } catch (const std::system_error&) {
        systemLog("Can not create HTTP thread");
        return false;
    }
    g.started = true;
    // Callers (and the first video) may rely on the server listening once this returns.
    g.cv.wait_for(l, std::chrono::seconds(30), [&] { return g.running || g.gaveUp; });
    return !g.gaveUp;
}

void stopHttpThread() { stopGlue(glue()); }

namespace {

void stopGlue(Glue& g) {
    std::thread t;
    {
        std::lock_guard l(g.m);
        g.stop = true;
        g.cv.notify_all();
        t.swap(g.thread);
    }
    if (t.joinable()) t.join();
    std::lock_guard l(g.m);
    g.started = false;  // a later start (tests) begins afresh
    g.gaveUp = false;
    g.stop = false;
}

}  // namespace

bool httpRunning() {
    std::lock_guard l(glue().m);
    return glue().running;
}

uint16_t httpPort() {
    std::lock_guard l(glue().m);
    return glue().running ? httpServer().port() : 0;
}

void httpd_set_filename(const std::string& path) { httpServer().setFilename(path); }
std::string httpd_filename() { return httpServer().filename(); }
void httpd_set_gateways(const std::vector<std::string>& addresses) { httpServer().setAllowedPeers(addresses); }

}  // namespace zev::httpm
