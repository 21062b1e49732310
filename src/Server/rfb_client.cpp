#include "Server/rfb_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstring>
#include <thread>

#include "Server/keyboard.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

enum class RunState { Idle, Running, Ending };

// The list, the update channel and the pins are shared with viewer threads
// that may still run when the process exits: never destroyed, so exit()
// cannot free them under an update being written.
std::mutex& rfbClientListMutex = *new std::mutex;
std::condition_variable& listChanged = *new std::condition_variable;  // a record left the list, or a run ended
rfbClientRec* rfbClientHead = nullptr;
RunState runState = RunState::Idle;
rfbClientIterator rfbClientIteratorInstance;

// How long a new viewer waits for the previous run's teardown.
constexpr auto kRunTeardownWait = std::chrono::seconds(30);

// The one update in flight: who builds it and which viewers receive it.
std::mutex& updateChannel = *new std::mutex;
thread_local bool ownsUpdate = false;  // this thread has begun the update in flight
std::vector<rfbClientRec*>& updateTargets = *new std::vector<rfbClientRec*>;
bool updatePieceSent = false;  // a piece of the update in flight went out

std::mutex& pinMutex = *new std::mutex;
std::condition_variable& pinReleased = *new std::condition_variable;

// Numeric text of the socket's peer address.
std::string peerAddress(int socket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char host[NI_MAXHOST] = "";
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (host[0] == '\0') {
        sockaddr_in in{};
        socklen_t inLen = sizeof in;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&in), &inLen) == 0 && in.sin_family == AF_INET)
            inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    }
    return host;
}

// Unlinks `cl` from the list. Caller holds the list mutex.
void unlinkLocked(rfbClientRec* cl) {
    if (cl->prevViewer)
        cl->prevViewer->nextViewer = cl->nextViewer;
    else if (rfbClientHead == cl)
        rfbClientHead = cl->nextViewer;
    if (cl->nextViewer) cl->nextViewer->prevViewer = cl->prevViewer;
    cl->prevViewer = cl->nextViewer = nullptr;
}

// Drops one update's hold on the record and wakes a waiting teardown.
void unpin(rfbClientRec* cl) {
    {
        std::lock_guard<std::mutex> lock(pinMutex);
        --cl->pins;
    }
    pinReleased.notify_all();
}

}  // namespace

void rfbClientListInit() {
    std::lock_guard<std::mutex> lock(rfbClientListMutex);
    rfbClientHead = nullptr;
}

rfbClientIterator* rfbGetClientIterator() {
    rfbClientListMutex.lock();
    rfbClientIteratorInstance.next = rfbClientHead;
    return &rfbClientIteratorInstance;
}

rfbClientRec* rfbClientIteratorNext(rfbClientIterator* it) {
    rfbClientRec* cl = it->next;
    if (cl) it->next = cl->nextViewer;
    return cl;
}

void rfbReleaseClientIterator(rfbClientIterator* it) {
    it->next = nullptr;
    rfbClientListMutex.unlock();
}

bool rfbClientsConnected() {
    std::lock_guard<std::mutex> lock(rfbClientListMutex);
    return rfbClientHead != nullptr;
}

int rfbClientCount() {
    std::lock_guard<std::mutex> lock(rfbClientListMutex);
    int n = 0;
    for (rfbClientRec* cl = rfbClientHead; cl; cl = cl->nextViewer) ++n;
    return n;
}

bool rfbOtherViewersPresent(rfbClientRec* viewer) {
    std::lock_guard<std::mutex> lock(rfbClientListMutex);
    for (rfbClientRec* cl = rfbClientHead; cl; cl = cl->nextViewer)
        if (cl != viewer) return true;
    return false;
}

void rfbSetPendingRegion(rfbClientRec* cl, int width, int height) {
    pixman_region_fini(&cl->pendingRegion);
    pixman_region_init_rect(&cl->pendingRegion, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
}

size_t rfbUpdateBufferBytes(int width, int height) {
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4 +
           kUpdateHeaderRoom;
}

bool rfbReserveUpdateBuffer(rfbClientRec* cl, int width, int height) {
    const size_t need = rfbUpdateBufferBytes(width, height);
    if (need > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    if (cl->updateBuffer.size() < need) {
        try {
            cl->updateBuffer.resize(need);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    cl->updateCapacity = static_cast<int>(cl->updateBuffer.size());
    return true;
}

rfbClientRec* rfbNewClient(int socket) {
    int width = 0, height = 0;
    rfbScreenSize(width, height);
    auto* cl = new (std::nothrow) rfbClientRec;
    if (!cl) return nullptr;
    if (!rfbReserveUpdateBuffer(cl, width, height)) {
        delete cl;
        return nullptr;
    }
    cl->fd = socket;
    cl->viewerSocket = socket;
    cl->viewerAddress = peerAddress(socket);
    cl->remoteInputOff = srv().rfbDisableRemote;
    cl->buttonsSwapped = srv().rfbSwapButtons;
    pixman_region_init_rect(&cl->pendingRegion, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
    {
        std::lock_guard<std::mutex> lock(srv().resolutionMutex);
        cl->viewerFormat = srv().rfbServerFormat;
    }
    cl->scaleRowBytes = width * 4;
    systemLog("****** rfbNewClient 16\n");

    {
        std::unique_lock<std::mutex> lock(rfbClientListMutex);
        // A viewer arriving while the last run tears down waits for the
        // teardown and then starts a new run.
        if (!listChanged.wait_for(lock, kRunTeardownWait, [] { return runState != RunState::Ending; })) {
            lock.unlock();
            rfbLog("rfbNewClient: previous viewers still closing, refusing %s\n", cl->viewerAddress.c_str());
            pixman_region_fini(&cl->pendingRegion);
            ::close(socket);
            delete cl;
            return nullptr;
        }
        cl->isFirst = runState == RunState::Idle;
        if (cl->isFirst) runState = RunState::Running;
        cl->prevViewer = nullptr;
        cl->nextViewer = rfbClientHead;
        if (rfbClientHead) rfbClientHead->prevViewer = cl;
        rfbClientHead = cl;
    }
    systemLog("****** rfbNewClient 17\n");
    rfbResetStats(cl->stats);
    systemLog("****** rfbNewClient 18\n");
    try {
        cl->rowBuffer.resize(static_cast<size_t>(width) * 4);
    } catch (const std::bad_alloc&) {
        rfbCloseClient(cl);
    }

    char greeting[16];
    std::snprintf(greeting, sizeof greeting, "RFB %03d.%03d\n", srv().rfbProtocolMajorVersion, srv().rfbProtocolMinorVersion);
    systemLog("ip %s socket %d", cl->viewerAddress.c_str(), socket);
    if (WriteExact(cl, greeting, 12) < 0) {
        rfbLogPerror("rfbNewClient: write");
        rfbCloseClient(cl);
        rfbClientConnectionGone(cl);
        return nullptr;
    }
    return cl;
}

void rfbClientConnectionGone(rfbClientRec* cl) {
    keyboardReleaseKeysForClient(cl);
    {
        std::lock_guard<std::mutex> list(rfbClientListMutex);
        std::lock_guard<std::mutex> close(cl->closeLock);
        if (cl->zlibStreamStarted) deflateEnd(&cl->zlibStream);
        for (auto& t : cl->tightStreams)
            if (t.active) deflateEnd(&t.stream);
        rfbClientRec* self = cl;
        srv().pointerClient.compare_exchange_strong(self, nullptr);
        unlinkLocked(cl);
        if (cl->isFirst) runState = RunState::Idle;
    }
    listChanged.notify_all();

    // An update may still be writing to this record; it is bounded in time.
    {
        std::unique_lock<std::mutex> lock(pinMutex);
        pinReleased.wait(lock, [cl] { return cl->pins.load() == 0; });
    }
    { std::lock_guard<std::mutex> w(cl->writeLock); }

    pixman_region_fini(&cl->pendingRegion);
    if (cl->viewerMajorVersion != 0 && cl->viewerMinorVersion != 0) {
        rfbLog("Client %s disconnected\n", cl->viewerAddress.c_str());
        rfbPrintStats(cl->stats);
    }
    if (cl->fd >= 0) ::close(cl->fd);
    delete cl;
}

void rfbCloseClient(rfbClientRec* cl) {
    if (!cl) return;
    int fd = cl->viewerSocket.exchange(-1);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    cl->writeIdle.notify_all();
}

void rfbCloseAllClients() {
    rfbClientIterator* it = rfbGetClientIterator();
    while (rfbClientRec* cl = rfbClientIteratorNext(it)) rfbCloseClient(cl);
    rfbReleaseClientIterator(it);
}

void rfbCloseClientByIp(const std::string& address) {
    rfbClientIterator* it = rfbGetClientIterator();
    while (rfbClientRec* cl = rfbClientIteratorNext(it)) {
        if (cl->viewerAddress == address) {
            rfbCloseClient(cl);
            break;
        }
    }
    rfbReleaseClientIterator(it);
}

void rfbWaitAloneAndEndRun(rfbClientRec* first) {
    std::unique_lock<std::mutex> lock(rfbClientListMutex);
    listChanged.wait(lock, [first] { return rfbClientHead == first && first->nextViewer == nullptr; });
    runState = RunState::Ending;
}

bool rfbRunEnding() {
    std::lock_guard<std::mutex> lock(rfbClientListMutex);
    return runState == RunState::Ending;
}

int rfbWriteMessage(rfbClientRec* cl, const void* data, size_t length) {
    std::unique_lock<std::mutex> lock(cl->writeLock);
    cl->writeIdle.wait(lock, [cl] { return !cl->inUpdate || cl->viewerSocket < 0; });
    return WriteExact(cl, data, length);
}

void rfbBeginUpdate(rfbClientRec* builder) {
    (void)builder;
    updateChannel.lock();
    ownsUpdate = true;
    updatePieceSent = false;
    updateTargets.clear();
    std::lock_guard<std::mutex> list(rfbClientListMutex);
    for (rfbClientRec* cl = rfbClientHead; cl; cl = cl->nextViewer) {
        if (cl->viewerSocket < 0 || cl->protocolState != 4) continue;
        {
            std::lock_guard<std::mutex> lock(pinMutex);
            ++cl->pins;
        }
        cl->inUpdate = true;
        updateTargets.push_back(cl);
    }
}

int rfbSendUpdateBuf(rfbClientRec* builder) {
    if (!ownsUpdate) {
        rfbBeginUpdate(builder);
        rfbSendUpdateBuf(builder);
        rfbEndUpdate(builder);
        return 1;
    }
    if (builder->updateFill > 0) updatePieceSent = true;
    for (rfbClientRec* cl : updateTargets) {
        if (!cl->inUpdate) continue;
        std::unique_lock<std::mutex> lock(cl->writeLock);
        if (cl->viewerSocket >= 0 && WriteExact(cl, builder->updateBuffer.data(), builder->updateFill) < 0) {
            rfbLogPerror("rfbSendUpdateBuf: write");
            rfbCloseClient(cl);
        }
        if (cl->viewerSocket < 0) {
            // It misses the rest of this update; others may write (and fail) again.
            cl->inUpdate = false;
            lock.unlock();
            cl->writeIdle.notify_all();
        }
    }
    builder->updateFill = 0;
    return 1;
}

void rfbAbandonUpdate(rfbClientRec* builder) {
    builder->updateFill = 0;
    if (!ownsUpdate || !updatePieceSent) return;
    for (rfbClientRec* cl : updateTargets) {
        if (!cl->inUpdate) continue;  // closed already
        rfbLog("Update abandoned after a part of it went out: closing client %s\n", cl->viewerAddress.c_str());
        rfbCloseClient(cl);
    }
}

void rfbEndUpdate(rfbClientRec* builder) {
    (void)builder;
    for (rfbClientRec* cl : updateTargets) {
        {
            std::lock_guard<std::mutex> lock(cl->writeLock);
            cl->inUpdate = false;
        }
        cl->writeIdle.notify_all();
        unpin(cl);
    }
    updateTargets.clear();
    ownsUpdate = false;
    updateChannel.unlock();
}

}  // namespace zev::server
