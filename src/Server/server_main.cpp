#include "Server/server_main.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <condition_variable>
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
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

// The server's threads, a member of the server's state.
ServerThreads& threads() { return srv().serverThreads; }
using ViewerThread = ServerThreads::ViewerThread;

// Joins the viewer threads that have finished. Caller holds threads().viewerThreadsMutex.
// Tells a waiter that a viewer thread finished (the generation counts them).
std::mutex g_finishedMutex;
std::condition_variable g_finishedCv;
unsigned long long g_finished = 0;

void joinFinishedLocked() {
    for (auto it = threads().viewerThreadList.begin(); it != threads().viewerThreadList.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads().viewerThreadList.erase(it);
        } else {
            ++it;
        }
    }
}

// The server thread: idles for the life of the process, posting the
// keep-awake callback to the main thread every `keepAwake` (taken from the
// settings by the starting thread: the settings are not read across threads).
void server_main(std::chrono::seconds keepAwake) {
    std::unique_lock<std::mutex> lock(threads().loopMutex);
    while (srv().keepRunning) {
        if (threads().loopWake.wait_for(lock, keepAwake, [] { return !srv().keepRunning.load(); })) break;
        if (srv().rfbDisableScreenSaver) main_thread::post([] { rfbScreensaverTimer(); });
    }
}

void doSetup() {
    srv().littleEndian = std::endian::native == std::endian::little ? 1 : 0;
    rfbTraceOpen();
    if (srv().output_width != 1024 || srv().output_height != 768) {
        srv().output_width = 1024;
        srv().output_height = 768;
        srv().isResolutionChange = 1;
    } else {
        srv().isResolutionChange = 0;
    }
    loadKeyTable();
    srv().rfbPort = 0;
    srv().rfbProtocolMajorVersion = 3;
    srv().rfbProtocolMinorVersion = 8;
    srv().rfbMaxLoginAttempts = 0;
    srv().rfbMaxBitDepth = 32;
    srv().rfbDisableScreenSaver = 1;
    srv().allowNoAuth = 1;
    {
        std::lock_guard<std::mutex> lock(srv().desktopNameMutex);
        if (srv().desktopName.empty()) {
            char host[257] = {0};
            if (gethostname(host, 256) == 0) srv().desktopName = host;
        }
    }
    if (!rfbScreenInit(srv())) {
        rfbLog("rfbScreenInit: unusable output frame %dx%d\n", srv().output_width.load(), srv().output_height.load());
        FatalError("rfbScreenInit failed");
    }
    rfbClientListInit();
    setRunThreadBodies(clientOutput, captureThreadFor(srv()));
    rfbInstallTightEncoder();
    rfbInstallRreZlibEncoders();
    rfbDimmingInit();
    rfbAuthInit();
    // XTest events never suppress the local keyboard and mouse: no local-events
    // filter is needed for the user to keep working while a viewer types.
}

}  // namespace

void rfbServerSetup() { std::call_once(threads().setupOnce, doSetup); }

bool startServerThread() {
    if (threads().serverThread.joinable()) return true;
    // Set up here, on the starting thread, which owns the settings it reads.
    rfbServerSetup();
    srv().keepRunning = true;
    try {
        threads().serverThread = std::thread(server_main, std::chrono::seconds(srv().settings.keepAwakeSeconds));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void stopServerThread() {
    {
        std::lock_guard<std::mutex> lock(threads().loopMutex);
        srv().keepRunning = false;
    }
    threads().loopWake.notify_all();
    if (threads().serverThread.joinable()) threads().serverThread.join();
    // Every viewer's thread ends once its connection is closed.
    rfbCloseAllClients();
    std::vector<ViewerThread> finishing;
    {
        std::lock_guard<std::mutex> lock(threads().viewerThreadsMutex);
        finishing.swap(threads().viewerThreadList);
    }
    for (auto& t : finishing) t.thread.join();
}

int rfbViewerThreadCount() {
    // Those that have finished are joined here, so that 0 means every one
    // is joined (a count the thread lowers itself would reach 0 before its
    // thread ends, and a caller trusting it would leave the thread unjoined).
    std::lock_guard<std::mutex> lock(threads().viewerThreadsMutex);
    joinFinishedLocked();
    return static_cast<int>(threads().viewerThreadList.size());
}

bool rfbWaitViewerThreads(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        unsigned long long seen;
        {
            std::lock_guard<std::mutex> l(g_finishedMutex);
            seen = g_finished;
        }
        if (rfbViewerThreadCount() == 0) return true;
        std::unique_lock<std::mutex> l(g_finishedMutex);
        if (!g_finishedCv.wait_until(l, until, [&] { return g_finished != seen; })) return rfbViewerThreadCount() == 0;
    }
}

void connectReverseClient(const std::string& address, int port, std::function<void()> ended) {
    rfbServerSetup();
    std::lock_guard<std::mutex> lock(threads().viewerThreadsMutex);
    joinFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A close of every viewer, or of this address's, after this ask closes
    // this one too, even while it still connects (a stop then leaves no
    // viewer behind).
    const unsigned asked = rfbCloseCount(address);
    try {
        // The connect may take up to connectTimeoutMs: never on the caller's
        // thread, which must keep answering the gateway's control messages.
        std::thread t([address, port, done, asked, ended = std::move(ended)] {
            rfbUndim();
            if (rfbCloseCount(address) == asked) {
                if (std::shared_ptr<rfbClientRec> cl = rfbReverseConnection(address, port)) {
                    systemLog("****** rfbReverseConnection ok\n");
                    // Listed before the count is read: a close that missed the record moved it.
                    if (rfbCloseCount(address) != asked) {
                        systemLog("viewer %s:%d closed while it connected\n", address.c_str(), port);
                        rfbCloseClient(cl.get());
                    }
                    systemLog("******* create client thread\n");
                    clientInput(cl.get());
                }
            }
            if (ended) ended();
            {
                std::lock_guard<std::mutex> l(g_finishedMutex);
                *done = true;
                ++g_finished;
            }
            g_finishedCv.notify_all();
        });
        threads().viewerThreadList.push_back({std::move(t), done});
    } catch (const std::system_error&) {
        rfbLog("Can not create client thread for %s:%d\n", address.c_str(), port);
    }
}

}  // namespace zev::server
