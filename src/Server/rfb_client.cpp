#include "Server/rfb_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "Server/keyboard.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

using RunState = ViewerList::RunState;

// The list's state, a member of the server's.
ViewerList& viewerList() { return srv().viewers; }

// How long a new viewer waits for the previous run's teardown.
constexpr auto kRunTeardownWait = std::chrono::seconds(30);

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

}  // namespace

rfbClientRec::rfbClientRec(ServerState& owner) : server(owner) { pixman_region_init(&pendingRegion); }

rfbClientRec::~rfbClientRec() {
    for (auto& t : tightStreams)
        if (t.active) deflateEnd(&t.stream);
    pixman_region_fini(&pendingRegion);
    // The last owner is gone: nobody can be writing to the descriptor now.
    if (fd >= 0) ::close(fd);
}

void rfbClientListInit() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    viewerList().rfbClientList.clear();
}

rfbClientIterator* rfbGetClientIterator() {
    viewerList().rfbClientListMutex.lock();
    viewerList().rfbClientIteratorInstance.left = viewerList().rfbClientList.size();
    return &viewerList().rfbClientIteratorInstance;
}

rfbClientRec* rfbClientIteratorNext(rfbClientIterator* it) {
    if (it->left == 0 || it->left > viewerList().rfbClientList.size()) return nullptr;
    return viewerList().rfbClientList[--it->left].get();  // newest first
}

void rfbReleaseClientIterator(rfbClientIterator* it) {
    it->left = 0;
    viewerList().rfbClientListMutex.unlock();
}

std::vector<std::shared_ptr<rfbClientRec>> rfbClientSnapshot() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    return {viewerList().rfbClientList.rbegin(), viewerList().rfbClientList.rend()};
}

bool rfbClientsConnected() { return viewerList().anyViewer(); }

int rfbClientCount() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    return static_cast<int>(viewerList().rfbClientList.size());
}

bool rfbOtherViewersPresent(rfbClientRec* viewer) {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    for (const auto& cl : viewerList().rfbClientList)
        if (cl.get() != viewer) return true;
    return false;
}

bool rfbRunContinues(rfbClientRec* first) {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    if (first->viewerSocket >= 0) return true;
    for (const auto& cl : viewerList().rfbClientList)
        if (cl.get() != first) return true;
    viewerList().runState = RunState::Ending;
    return false;
}

void rfbSetPendingRegion(rfbClientRec* cl, int width, int height) {
    pixman_region_fini(&cl->pendingRegion);
    pixman_region_init_rect(&cl->pendingRegion, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

bool rfbReserveUpdateBuffer(int width, int height) { return viewerList().fanout.reserve(width, height); }

std::shared_ptr<rfbClientRec> rfbNewClient(int socket) {
    int width = 0, height = 0;
    rfbScreenSize(srv(), width, height);
    std::shared_ptr<rfbClientRec> record;
    try {
        record = std::make_shared<rfbClientRec>(srv());
    } catch (const std::bad_alloc&) {
        ::close(socket);
        return nullptr;
    }
    rfbClientRec* cl = record.get();
    if (!rfbReserveUpdateBuffer(width, height)) {
        ::close(socket);
        return nullptr;
    }
    cl->fd = socket;
    cl->viewerSocket = socket;
    cl->viewerAddress = peerAddress(socket);
    cl->remoteInputOff = srv().rfbDisableRemote;
    cl->buttonsSwapped = srv().rfbSwapButtons;
    rfbSetPendingRegion(cl, width, height);
    {
        std::lock_guard<std::mutex> lock(srv().resolutionMutex);
        cl->viewerFormat = srv().rfbServerFormat;
    }
    cl->scaleRowBytes = width * 4;
    systemLog("****** rfbNewClient 16\n");

    {
        std::unique_lock<std::mutex> lock(viewerList().rfbClientListMutex);
        // A viewer arriving while the last run tears down waits for the
        // teardown and then starts a new run.
        ++viewerList().awaitingTeardown;
        const bool ended = viewerList().listChanged.wait_for(lock, kRunTeardownWait,
                                                             [] { return viewerList().runState != RunState::Ending; });
        --viewerList().awaitingTeardown;
        if (!ended) {
            lock.unlock();
            rfbLog("rfbNewClient: previous viewers still closing, refusing %s\n", cl->viewerAddress.c_str());
            return nullptr;  // the record closes the socket as it goes
        }
        cl->isFirst = viewerList().runState == RunState::Idle;
        if (cl->isFirst) viewerList().runState = RunState::Running;
        viewerList().rfbClientList.push_back(record);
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
    std::snprintf(greeting, sizeof greeting, "RFB %03d.%03d\n", srv().rfbProtocolMajorVersion,
                  srv().rfbProtocolMinorVersion);
    systemLog("ip %s socket %d", cl->viewerAddress.c_str(), socket);
    if (WriteExact(cl, greeting, 12) < 0) {
        rfbLogPerror("rfbNewClient: write");
        rfbCloseClient(cl);
        rfbClientConnectionGone(cl);
        return nullptr;
    }
    return record;
}

std::shared_ptr<rfbClientRec> rfbReverseConnection(const std::string& host, int port) {
    const int sock = rfbConnectToViewer(srv().settings, host, port);
    if (sock < 0) return nullptr;
    std::shared_ptr<rfbClientRec> cl = rfbNewClient(sock);
    if (cl) {
        cl->isReverse = 1;
        systemLog("******* reverseConnection = TRUE\n");
    }
    return cl;
}

void rfbClientConnectionGone(rfbClientRec* cl) {
    keyboardReleaseKeysForClient(cl);
    // The list's share of the record; an update still being written to it
    // keeps its own, and the record goes with the last of them.
    std::shared_ptr<rfbClientRec> listed;
    {
        std::lock_guard<std::mutex> list(viewerList().rfbClientListMutex);
        std::lock_guard<std::mutex> close(cl->closeLock);
        rfbClientRec* self = cl;
        srv().pointerClient.compare_exchange_strong(self, nullptr);
        for (auto it = viewerList().rfbClientList.begin(); it != viewerList().rfbClientList.end(); ++it) {
            if (it->get() != cl) continue;
            listed = std::move(*it);
            viewerList().rfbClientList.erase(it);
            break;
        }
        if (cl->isFirst) viewerList().runState = RunState::Idle;
    }
    viewerList().listChanged.notify_all();
    if (cl->viewerMajorVersion != 0 && cl->viewerMinorVersion != 0) {
        rfbLog("Client %s disconnected\n", cl->viewerAddress.c_str());
        rfbPrintStats(cl->stats);
    }
}

void rfbCloseClient(rfbClientRec* cl) {
    if (cl) rfbShutdownViewer(cl);
}

void rfbCloseAllClients() {
    rfbClientIterator* it = rfbGetClientIterator();
    ++viewerList().closeAllCount;  // under the list's lock, as the records are walked
    while (rfbClientRec* cl = rfbClientIteratorNext(it)) rfbCloseClient(cl);
    rfbReleaseClientIterator(it);
}

unsigned rfbCloseAllCount() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    return viewerList().closeAllCount;
}

unsigned rfbCloseCount(const std::string& address) {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    const auto by = viewerList().closeByIpCount.find(address);
    return viewerList().closeAllCount + (by == viewerList().closeByIpCount.end() ? 0u : by->second);
}

void rfbCloseClientByIp(const std::string& address) {
    rfbClientIterator* it = rfbGetClientIterator();
    ++viewerList().closeByIpCount[address];  // under the list's lock, as the records are walked
    // Every one at the address: a storm of starts may have left more than one.
    while (rfbClientRec* cl = rfbClientIteratorNext(it))
        if (cl->viewerAddress == address) rfbCloseClient(cl);
    rfbReleaseClientIterator(it);
}

void rfbWaitAloneAndEndRun(rfbClientRec* first) {
    std::unique_lock<std::mutex> lock(viewerList().rfbClientListMutex);
    viewerList().listChanged.wait(lock, [first] {
        return viewerList().rfbClientList.size() == 1 && viewerList().rfbClientList.front().get() == first;
    });
    viewerList().runState = RunState::Ending;
}

unsigned rfbViewersAwaitingTeardown() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    return viewerList().awaitingTeardown;
}

bool rfbRunEnding() {
    std::lock_guard<std::mutex> lock(viewerList().rfbClientListMutex);
    return viewerList().runState == RunState::Ending;
}

int rfbWriteMessage(rfbClientRec* cl, const void* data, size_t length) {
    std::unique_lock<std::mutex> lock(cl->writeLock);
    cl->writeIdle.wait(lock, [cl] { return !cl->inUpdate || cl->viewerSocket < 0; });
    return WriteExact(cl, data, length);
}

int rfbWriteToAllClients(const void* data, size_t length, std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<rfbClientRec>> viewers;
    {
        std::lock_guard<std::mutex> list(viewerList().rfbClientListMutex);
        viewers.assign(viewerList().rfbClientList.rbegin(), viewerList().rfbClientList.rend());  // newest first
    }
    int whole = 0;
    for (const auto& viewer : viewers) {
        rfbClientRec* cl = viewer.get();
        // The write lock may be held through a stalled viewer's whole update:
        // never wait for it past the deadline.
        std::unique_lock<std::mutex> lock(cl->writeLock, std::try_to_lock);
        while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.try_lock();
        }
        if (!lock.owns_lock()) continue;
        if (!cl->writeIdle.wait_until(lock, deadline, [cl] { return !cl->inUpdate || cl->viewerSocket < 0; })) continue;
        auto* p = static_cast<const uint8_t*>(data);
        size_t left = length;
        while (left > 0 && cl->viewerSocket >= 0) {
            const ssize_t n = ::send(cl->fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                left -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            pollfd pf{cl->fd, POLLOUT, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            ::poll(&pf, 1, static_cast<int>(std::max<int64_t>(1, ms)));
        }
        if (left == 0) ++whole;
    }
    return whole;
}

UpdateFanout& rfbUpdateFanout() { return viewerList().fanout; }

void rfbBeginUpdate() {
    viewerList().fanout.begin([] {
        std::vector<std::shared_ptr<rfbClientRec>> viewers;
        std::lock_guard<std::mutex> list(viewerList().rfbClientListMutex);
        // Newest first, as the list has always been walked.
        for (auto it = viewerList().rfbClientList.rbegin(); it != viewerList().rfbClientList.rend(); ++it)
            if ((*it)->viewerSocket >= 0 && (*it)->protocolState == 4) viewers.push_back(*it);
        return viewers;
    });
}

int rfbSendUpdateBuf() {
    // Only the thread that began the update builds in the buffer.
    if (viewerList().fanout.owns()) viewerList().fanout.send();
    return 1;
}

void rfbAbandonUpdate() { viewerList().fanout.abandon(); }

std::vector<rfbClientRec*> rfbUpdateViewers() { return viewerList().fanout.viewers(); }

void rfbUpdateOnly(rfbClientRec* viewer) { viewerList().fanout.only(viewer); }

void rfbEndUpdate() { viewerList().fanout.end(); }

void rfbWaitUpdatesSent(int timeoutMs) {
    std::vector<std::shared_ptr<rfbClientRec>> viewers;
    {
        std::lock_guard<std::mutex> list(viewerList().rfbClientListMutex);
        for (const auto& cl : viewerList().rfbClientList)
            if (cl->viewerSocket >= 0 && cl->protocolState == 4) viewers.push_back(cl);
    }
    // No lock is held: a stalled viewer delays only the next picture.
    for (const auto& cl : viewers) WaitSent(cl.get(), timeoutMs);
}

}  // namespace zev::server
