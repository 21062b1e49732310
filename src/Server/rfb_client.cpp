#include "Server/rfb_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "Server/keyboard.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

using RunState = ViewerList::RunState;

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

rfbClientRec::rfbClientRec(ServerState& owner) : server(owner), settings(owner.settings), log(owner.log) {
    pixman_region_init(&pendingRegion);
}

rfbClientRec::~rfbClientRec() {
    pixman_region_fini(&pendingRegion);
    // The last owner is gone: nobody can be writing to the descriptor now.
    if (fd >= 0) ::close(fd);
}

void rfbClientListInit(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    list.rfbClientList.clear();
}

rfbClientIterator* rfbGetClientIterator(ServerState& s) {
    ViewerList& list = s.viewers;
    list.rfbClientListMutex.lock();
    list.rfbClientIteratorInstance.list = &list;
    list.rfbClientIteratorInstance.left = list.rfbClientList.size();
    return &list.rfbClientIteratorInstance;
}

rfbClientRec* rfbClientIteratorNext(rfbClientIterator* it) {
    if (!it->list) return nullptr;
    ViewerList& list = *it->list;
    if (it->left == 0 || it->left > list.rfbClientList.size()) return nullptr;
    return list.rfbClientList[--it->left].get();  // newest first
}

void rfbReleaseClientIterator(rfbClientIterator* it) {
    ViewerList* list = std::exchange(it->list, nullptr);
    it->left = 0;
    if (list) list->rfbClientListMutex.unlock();
}

std::vector<std::shared_ptr<rfbClientRec>> rfbClientSnapshot(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    return {list.rfbClientList.rbegin(), list.rfbClientList.rend()};
}

bool rfbClientsConnected(ServerState& s) { return s.viewers.anyViewer(); }

int rfbClientCount(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    return static_cast<int>(list.rfbClientList.size());
}

bool rfbOtherViewersPresent(rfbClientRec* viewer) {
    ViewerList& list = viewer->server.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    for (const auto& cl : list.rfbClientList)
        if (cl.get() != viewer) return true;
    return false;
}

bool rfbRunContinues(rfbClientRec* first) {
    ViewerList& list = first->server.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    if (first->isOpen()) return true;
    for (const auto& cl : list.rfbClientList)
        if (cl.get() != first) return true;
    list.runState = RunState::Ending;
    return false;
}

void rfbSetPendingRegion(rfbClientRec* cl, int width, int height) {
    pixman_region_fini(&cl->pendingRegion);
    pixman_region_init_rect(&cl->pendingRegion, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

bool rfbReserveUpdateBuffer(ServerState& s, int width, int height) { return s.viewers.fanout.reserve(width, height); }

std::shared_ptr<rfbClientRec> rfbNewClient(ServerState& s, int socket) {
    ViewerList& list = s.viewers;
    int width = 0, height = 0;
    rfbScreenSize(s, width, height);
    std::shared_ptr<rfbClientRec> record;
    try {
        record = std::make_shared<rfbClientRec>(s);
    } catch (const std::bad_alloc&) {
        ::close(socket);
        return nullptr;
    }
    rfbClientRec* cl = record.get();
    if (!rfbReserveUpdateBuffer(s, width, height)) {
        ::close(socket);
        return nullptr;
    }
    cl->attach(socket);
    cl->viewerAddress = peerAddress(socket);
    cl->remoteInputOff = s.rfbDisableRemote;
    cl->buttonsSwapped = s.rfbSwapButtons;
    rfbSetPendingRegion(cl, width, height);
    {
        std::lock_guard<std::mutex> lock(s.resolutionMutex);
        cl->viewerFormat = s.rfbServerFormat;
    }
    systemLog("****** rfbNewClient 16\n");

    {
        std::unique_lock<std::mutex> lock(list.rfbClientListMutex);
        // A viewer arriving while the last run tears down waits for the
        // teardown and then starts a new run.
        ++list.awaitingTeardown;
        const bool ended = list.listChanged.wait_for(lock, kRunTeardownWait,
                                                     [&list] { return list.runState != RunState::Ending; });
        --list.awaitingTeardown;
        if (!ended) {
            lock.unlock();
            rfbLog(cl->log, "rfbNewClient: previous viewers still closing, refusing %s\n", cl->viewerAddress.c_str());
            return nullptr;  // the record closes the socket as it goes
        }
        cl->isFirst = list.runState == RunState::Idle;
        if (cl->isFirst) list.runState = RunState::Running;
        list.rfbClientList.push_back(record);
    }
    systemLog("****** rfbNewClient 17\n");
    rfbResetStats(cl->stats);
    systemLog("****** rfbNewClient 18\n");

    char greeting[16];
    std::snprintf(greeting, sizeof greeting, "RFB %03d.%03d\n", s.rfbProtocolMajorVersion, s.rfbProtocolMinorVersion);
    systemLog("ip %s socket %d", cl->viewerAddress.c_str(), socket);
    if (WriteExact(cl, greeting, 12) < 0) {
        rfbLogPerror(cl->log, "rfbNewClient: write");
        rfbCloseClient(cl);
        rfbClientConnectionGone(cl);
        return nullptr;
    }
    return record;
}

std::shared_ptr<rfbClientRec> rfbReverseConnection(ServerState& s, const std::string& host, int port) {
    const int sock = rfbConnectToViewer(s.log, s.settings, host, port);
    if (sock < 0) return nullptr;
    std::shared_ptr<rfbClientRec> cl = rfbNewClient(s, sock);
    if (cl) {
        cl->isReverse = 1;
        systemLog("******* reverseConnection = TRUE\n");
    }
    return cl;
}

void rfbClientConnectionGone(rfbClientRec* cl) {
    ViewerList& list = cl->server.viewers;
    keyboardReleaseKeysForClient(cl);
    // The list's share of the record; an update still being written to it
    // keeps its own, and the record goes with the last of them.
    std::shared_ptr<rfbClientRec> listed;
    {
        std::lock_guard<std::mutex> listLock(list.rfbClientListMutex);
        rfbClientRec* self = cl;
        cl->server.pointerClient.compare_exchange_strong(self, nullptr);
        for (auto it = list.rfbClientList.begin(); it != list.rfbClientList.end(); ++it) {
            if (it->get() != cl) continue;
            listed = std::move(*it);
            list.rfbClientList.erase(it);
            break;
        }
        if (cl->isFirst) list.runState = RunState::Idle;
    }
    list.listChanged.notify_all();
    if (cl->viewerMajorVersion != 0 && cl->viewerMinorVersion != 0) {
        rfbLog(cl->log, "Client %s disconnected\n", cl->viewerAddress.c_str());
        rfbPrintStats(cl->log, cl->stats);
    }
}

void rfbCloseClient(rfbClientRec* cl) {
    if (cl) cl->shutDown();
}

void rfbCloseAllClients(ServerState& s) {
    ViewerList& list = s.viewers;
    rfbClientIterator* it = rfbGetClientIterator(s);
    ++list.closeAllCount;  // under the list's lock, as the records are walked
    while (rfbClientRec* cl = rfbClientIteratorNext(it)) rfbCloseClient(cl);
    rfbReleaseClientIterator(it);
}

unsigned rfbCloseAllCount(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    return list.closeAllCount;
}

unsigned rfbCloseCount(ServerState& s, const std::string& address) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    const auto by = list.closeByIpCount.find(address);
    return list.closeAllCount + (by == list.closeByIpCount.end() ? 0u : by->second);
}

void rfbCloseClientByIp(ServerState& s, const std::string& address) {
    ViewerList& list = s.viewers;
    rfbClientIterator* it = rfbGetClientIterator(s);
    ++list.closeByIpCount[address];  // under the list's lock, as the records are walked
    // Every one at the address: a storm of starts may have left more than one.
    while (rfbClientRec* cl = rfbClientIteratorNext(it))
        if (cl->viewerAddress == address) rfbCloseClient(cl);
    rfbReleaseClientIterator(it);
}

void rfbWaitAloneAndEndRun(rfbClientRec* first) {
    ViewerList& list = first->server.viewers;
    std::unique_lock<std::mutex> lock(list.rfbClientListMutex);
    list.listChanged.wait(lock, [&list, first] {
        return list.rfbClientList.size() == 1 && list.rfbClientList.front().get() == first;
    });
    list.runState = RunState::Ending;
}

unsigned rfbViewersAwaitingTeardown(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    return list.awaitingTeardown;
}

bool rfbRunEnding(ServerState& s) {
    ViewerList& list = s.viewers;
    std::lock_guard<std::mutex> lock(list.rfbClientListMutex);
    return list.runState == RunState::Ending;
}

int rfbWriteMessage(rfbClientRec* cl, const void* data, size_t length) { return cl->writeMessage(data, length); }

int rfbWriteToAllClients(ServerState& s, const void* data, size_t length,
                         std::chrono::steady_clock::time_point deadline) {
    int whole = 0;
    // A stalled viewer's update in flight holds only its own turn, and only until the deadline.
    for (const auto& viewer : rfbClientSnapshot(s))
        if (viewer->writeWholeBy(data, length, deadline)) ++whole;
    return whole;
}

UpdateFanout& rfbUpdateFanout(ServerState& s) { return s.viewers.fanout; }

void rfbBeginUpdate(ServerState& s) {
    s.viewers.fanout.begin([&s] {
        // Newest first, as the list has always been walked.
        std::vector<std::shared_ptr<rfbClientRec>> viewers = rfbClientSnapshot(s);
        std::erase_if(viewers, [](const auto& cl) { return !cl->isOpen() || cl->protocolState != 4; });
        return viewers;
    });
}

int rfbSendUpdateBuf(ServerState& s) {
    ViewerList& list = s.viewers;
    // Only the thread that began the update builds in the buffer.
    if (list.fanout.owns()) list.fanout.send();
    return 1;
}

void rfbAbandonUpdate(ServerState& s) { s.viewers.fanout.abandon(); }

std::vector<rfbClientRec*> rfbUpdateViewers(ServerState& s) { return s.viewers.fanout.viewers(); }

void rfbUpdateOnly(ServerState& s, rfbClientRec* viewer) { s.viewers.fanout.only(viewer); }

void rfbEndUpdate(ServerState& s) { s.viewers.fanout.end(); }

void rfbWaitUpdatesSent(ServerState& s, int timeoutMs) {
    // No lock is held: a stalled viewer delays only the next picture.
    for (const auto& cl : rfbClientSnapshot(s))
        if (cl->isOpen() && cl->protocolState == 4) WaitSent(cl.get(), timeoutMs);
}

}  // namespace zev::server
