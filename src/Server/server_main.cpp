#include "Server/server_main.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/keyboard.h"
#include "Server/output_thread.h"
#include "Server/power_management.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/rfb_protocol.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "Server/viewer_threads.h"
#include "platform/main_thread.h"
#include "platform/power.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

using ViewerThread = ServerThreads::ViewerThread;

// Joins the viewer threads that have finished. Caller holds viewerThreadsMutex.
void joinFinishedLocked(ServerThreads& threads) {
    for (auto it = threads.viewerThreadList.begin(); it != threads.viewerThreadList.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads.viewerThreadList.erase(it);
        } else {
            ++it;
        }
    }
}

// The server thread: idles while the server runs, posting the keep-awake
// callback to the main thread every `keepAwake` (taken from the settings by
// the starting thread: the settings are not read across threads).
void server_main(ServerState& s, std::chrono::seconds keepAwake) {
    ServerThreads& threads = s.serverThreads;
    std::unique_lock<std::mutex> lock(threads.loopMutex);
    while (s.keepRunning) {
        if (threads.loopWake.wait_for(lock, keepAwake, [&s] { return !s.keepRunning.load(); })) break;
        // The report runs on the main thread, which may outlive this server:
        // it holds the power service, never the server.
        if (!s.rfbDisableScreenSaver) continue;
        if (auto power = rfbActivityTarget(s)) main_thread::post([power] { power->reportActivity(); });
    }
}

void doSetup(ServerState& s) {
    s.littleEndian = std::endian::native == std::endian::little ? 1 : 0;
    s.sjclog.open();
    if (s.output_width != 1024 || s.output_height != 768) {
        s.output_width = 1024;
        s.output_height = 768;
        s.isResolutionChange = 1;
    } else {
        s.isResolutionChange = 0;
    }
    loadKeyTable(s.keys);
    s.rfbPort = 0;
    s.rfbProtocolMajorVersion = 3;
    s.rfbProtocolMinorVersion = 8;
    s.rfbMaxLoginAttempts = 0;
    s.rfbMaxBitDepth = 32;
    s.rfbDisableScreenSaver = 1;
    s.allowNoAuth = 1;
    {
        std::lock_guard<std::mutex> lock(s.desktopNameMutex);
        if (s.desktopName.empty()) {
            char host[257] = {0};
            if (gethostname(host, 256) == 0) s.desktopName = host;
        }
    }
    if (!rfbScreenInit(s)) {
        rfbLog(s.log, "rfbScreenInit: unusable output frame %dx%d\n", s.output_width.load(), s.output_height.load());
        FatalError("rfbScreenInit failed");
    }
    rfbClientListInit(s);
    setRunThreadBodies(s, clientOutput, captureThreadFor(s));
    rfbInstallTightEncoder(s);
    rfbInstallRreZlibEncoders(s);
    rfbDimmingInit(s);
    rfbAuthInit();
    // XTest events never suppress the local keyboard and mouse: no local-events
    // filter is needed for the user to keep working while a viewer types.
}

}  // namespace

void rfbServerSetup(ServerState& s) {
    std::call_once(s.serverThreads.setupOnce, [&s] { doSetup(s); });
}

bool startServerThread(ServerState& s) {
    ServerThreads& threads = s.serverThreads;
    if (threads.serverThread.joinable()) return true;
    // Set up here, on the starting thread, which owns the settings it reads.
    rfbServerSetup(s);
    s.keepRunning = true;
    try {
        threads.serverThread = std::thread(server_main, std::ref(s), std::chrono::seconds(s.settings.keepAwakeSeconds));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void stopServerThread(ServerState& s) {
    ServerThreads& threads = s.serverThreads;
    {
        std::lock_guard<std::mutex> lock(threads.loopMutex);
        s.keepRunning = false;
    }
    threads.loopWake.notify_all();
    if (threads.serverThread.joinable()) threads.serverThread.join();
    // Every viewer's thread ends once its connection is closed.
    rfbCloseAllClients(s);
    std::vector<ViewerThread> finishing;
    {
        std::lock_guard<std::mutex> lock(threads.viewerThreadsMutex);
        finishing.swap(threads.viewerThreadList);
    }
    for (auto& t : finishing) t.thread.join();
}

int rfbViewerThreadCount(ServerState& s) {
    // Those that have finished are joined here, so that 0 means every one
    // is joined (a count the thread lowers itself would reach 0 before its
    // thread ends, and a caller trusting it would leave the thread unjoined).
    ServerThreads& threads = s.serverThreads;
    std::lock_guard<std::mutex> lock(threads.viewerThreadsMutex);
    joinFinishedLocked(threads);
    return static_cast<int>(threads.viewerThreadList.size());
}

bool rfbWaitViewerThreads(ServerState& s, int timeoutMs) {
    ServerThreads& threads = s.serverThreads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        unsigned long long seen;
        {
            std::lock_guard<std::mutex> l(threads.finishedMutex);
            seen = threads.finished;
        }
        if (rfbViewerThreadCount(s) == 0) return true;
        std::unique_lock<std::mutex> l(threads.finishedMutex);
        if (!threads.finishedCv.wait_until(l, until, [&] { return threads.finished != seen; }))
            return rfbViewerThreadCount(s) == 0;
    }
}

void connectReverseClient(ServerState& s, const std::string& address, int port, std::function<void()> ended) {
    rfbServerSetup(s);
    ServerThreads& threads = s.serverThreads;
    std::lock_guard<std::mutex> lock(threads.viewerThreadsMutex);
    joinFinishedLocked(threads);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A close of every viewer, or of this address's, after this ask closes
    // this one too, even while it still connects (a stop then leaves no
    // viewer behind).
    const unsigned asked = rfbCloseCount(s, address);
    try {
        // The connect may take up to connectTimeoutMs: never on the caller's
        // thread, which must keep answering the gateway's control messages.
        std::thread t([&s, address, port, done, asked, ended = std::move(ended)] {
            rfbUndim(s);
            if (rfbCloseCount(s, address) == asked) {
                if (std::shared_ptr<rfbClientRec> cl = rfbReverseConnection(s, address, port)) {
                    systemLog("****** rfbReverseConnection ok\n");
                    // Listed before the count is read: a close that missed the record moved it.
                    if (rfbCloseCount(s, address) != asked) {
                        systemLog("viewer %s:%d closed while it connected\n", address.c_str(), port);
                        rfbCloseClient(cl.get());
                    }
                    systemLog("******* create client thread\n");
                    clientInput(cl.get());
                }
            }
            if (ended) ended();
            {
                std::lock_guard<std::mutex> l(s.serverThreads.finishedMutex);
                *done = true;
                ++s.serverThreads.finished;
            }
            s.serverThreads.finishedCv.notify_all();
        });
        threads.viewerThreadList.push_back({std::move(t), done});
    } catch (const std::system_error&) {
        rfbLog(s.log, "Can not create client thread for %s:%d\n", address.c_str(), port);
    }
}

}  // namespace zev::server
