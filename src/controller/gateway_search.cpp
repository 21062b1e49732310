#include "controller/gateway_search.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "controller/control_message.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {

namespace {

// The five login-window controls a search disables and enables again.
const char* const kLoginControls[] = {kServerListField, kUserNameField, kLoginCodeField, kLoginButton, kSearchButton};

// Fields a reply must have, and the words that mark a gateway of ours.
constexpr std::size_t kReplyFields = 9;
constexpr std::string_view kReplyModel = "7318";
constexpr std::string_view kReplyBrand = "MORVEL";

// Enables or disables the login controls.
void setLoginControls(UiPort& ui, bool on) {
    for (const char* c : kLoginControls) ui.setEnabled(c, on);
}

// Empties the gateway list and its selection.
void clearGatewayList(UiPort& ui) {
    ui.clearItems(kServerListField);
    ui.selectItem(kServerListField, -1);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

std::vector<SearchReply> parseSearchReplies(std::string_view datagram) {
    std::vector<SearchReply> out;
    const std::string_view d = datagram.substr(0, std::min(datagram.size(), kMaxReplyBytes));
    if (!isValidUtf8(d)) return out;
    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::size_t end = d.find(kEndMark, pos);
        const std::string_view msg = end == std::string_view::npos ? d.substr(pos) : d.substr(pos, end - pos);
        pos = end == std::string_view::npos ? d.size() : end + kEndMark.size();
        const FieldList f = FieldList::split(msg);
        if (f.size() < kReplyFields) continue;
        if (!f.is(7, kReplyModel) || !f.is(8, kReplyBrand)) continue;
        out.push_back({std::string(f.field(1)), std::string(f.field(2)), std::string(f.field(6))});
    }
    return out;
}

std::string searchRequest(std::string_view userName, std::string_view osName) {
    std::string name = sanitizeField(userName);
    if (name.empty()) name = kAnonymousName;
    return searchMessage(name, sanitizeField(osName));
}

std::string gatewayItemText(const SearchReply& reply, const std::string& address) {
    return reply.name + "\n" + address + "\n" + reply.size + "\n" + reply.openLogin;
}

// What queued UI work needs after the search object may be gone.
struct GatewaySearch::Shared {
    UiPort* ui;
    MessageText messageText;
    std::mutex m;
    SelectionHandler onSelection;
    std::atomic<bool> closed{false};  // the search object is being destroyed
};

// One search thread: its stop flag and the socket it waits on.
struct GatewaySearch::Run {
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};
    std::mutex m;  // guards fd and the wait of a menu search
    std::condition_variable cv;
    int fd = -1;
    std::thread thread;
};

namespace {

// Queues `work` for the UI thread unless the run was stopped by then.
template <class Shared, class Run, class Work>
void postUi(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run, Work work) {
    main_thread::post([shared, run, work = std::move(work)] {
        if (run->stopped || shared->closed) return;
        work(*shared->ui);
    });
}

}  // namespace

GatewaySearch::GatewaySearch(UiPort& ui, MessageText messageText, std::string osName, GatewayLists& lists)
    : shared_(std::make_shared<Shared>()), osName_(std::move(osName)), lists_(lists) {
    shared_->ui = &ui;
    shared_->messageText = std::move(messageText);
}

GatewaySearch::~GatewaySearch() {
    shared_->closed = true;
    stop();
}

void GatewaySearch::setSelectionHandler(SelectionHandler handler) {
    std::lock_guard lock(shared_->m);
    shared_->onSelection = std::move(handler);
}

void GatewaySearch::doSearch(std::string& myName) {
    UiPort& ui = *shared_->ui;
    if (ui.text(kUserNameField).empty()) {
        ui.setText(kUserNameField, kAnonymousName);
        myName = kAnonymousName;
    }
    setLoginControls(ui, false);
    ui.setText(kLoginCodeField, "");
    clearGatewayList(ui);
    startSearch(myName);
}

void GatewaySearch::menusearch(const std::string& myName) {
    // The settings as they are now, on this thread: the search thread reads its copy.
    launch([this, myName, cfg = settings()](const std::shared_ptr<Run>& run) {
        {
            std::unique_lock lock(run->m);
            run->cv.wait_for(lock, std::chrono::seconds(1), [&] { return run->stopped.load(); });
        }
        if (run->stopped) return;
        postUi(shared_, run, [](UiPort& ui) {
            clearGatewayList(ui);
            setLoginControls(ui, false);
        });
        collectServers(run, myName, cfg);
    });
}

void GatewaySearch::startSearch(const std::string& myName) {
    launch([this, myName, cfg = settings()](const std::shared_ptr<Run>& run) { collectServers(run, myName, cfg); });
}

void GatewaySearch::launch(std::function<void(const std::shared_ptr<Run>&)> body) {
    reapFinished();
    auto run = std::make_shared<Run>();
    std::lock_guard lock(runsMutex_);
    run->thread = std::thread([run, body = std::move(body)] {
        pthread_setname_np(pthread_self(), "zev-search");
        body(run);
        run->finished = true;
    });
    runs_.push_back(run);
}

void GatewaySearch::reapFinished() {
    std::vector<std::shared_ptr<Run>> done;
    {
        std::lock_guard lock(runsMutex_);
        auto it = std::stable_partition(runs_.begin(), runs_.end(), [](const auto& r) { return !r->finished; });
        done.assign(it, runs_.end());
        runs_.erase(it, runs_.end());
    }
    for (auto& r : done)
        if (r->thread.joinable()) r->thread.join();
}

void GatewaySearch::stop() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard lock(runsMutex_);
        runs.swap(runs_);
    }
    for (auto& r : runs) {
        r->stopped = true;
        std::lock_guard lock(r->m);
        // Wakes the thread out of its wait; the thread itself closes the socket.
        if (r->fd >= 0) ::shutdown(r->fd, SHUT_RDWR);
        r->cv.notify_all();
    }
    for (auto& r : runs) {
        if (!r->thread.joinable()) continue;
        if (r->thread.get_id() == std::this_thread::get_id()) {
            // Called from the search's own thread (its selection handling ran
            // inline): it cannot join itself, so the next launch, stop or the
            // destructor joins it once its body has returned.
            std::lock_guard lock(runsMutex_);
            runs_.push_back(r);
            continue;
        }
        r->thread.join();
    }
}

bool GatewaySearch::isRunning() const {
    std::lock_guard lock(runsMutex_);
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& r) { return !r->finished && !r->stopped; });
}

namespace {

// Opens the search socket: UDP, broadcasting allowed, bound to the configured local address.
int openSearchSocket(const std::string& bindAddr) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        systemLog("gateway search: socket: %s\n", std::strerror(errno));
        return -1;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        systemLog("gateway search: SO_BROADCAST: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!bindAddr.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, bindAddr.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            systemLog("gateway search: cannot bind to %s\n", bindAddr.c_str());
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// True when the host has at least one IPv4 or IPv6 interface address.
bool hostHasAddress() {
    ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) != 0) {
        systemLog("gateway search: cannot list interfaces: %s\n", std::strerror(errno));
        return false;
    }
    bool found = false;
    for (ifaddrs* i = ifs; i && !found; i = i->ifa_next)
        found = i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6);
    ::freeifaddrs(ifs);
    if (!found) systemLog("gateway search: no network address, no request sent\n");
    return found;
}

}  // namespace

void GatewaySearch::collectServers(const std::shared_ptr<Run>& run, const std::string& myName, const Settings& cfg) {
    lists_.reset();

    int fd = openSearchSocket(cfg.bindAddr);
    {
        std::lock_guard lock(run->m);
        run->fd = fd;
    }

    bool sent = false;
    if (fd >= 0 && !run->stopped && hostHasAddress()) {
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(cfg.discoveryPort);
        const std::string request = searchRequest(myName, osName_);
        if (::inet_pton(AF_INET, cfg.broadcastAddr.c_str(), &dest.sin_addr) != 1) {
            systemLog("gateway search: bad broadcast address %s\n", cfg.broadcastAddr.c_str());
        } else if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) <
                   0) {
            systemLog("gateway search: send: %s\n", std::strerror(errno));
        } else {
            sent = true;
        }
    }

    if (sent) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(std::max(0, cfg.searchSeconds));
        std::set<std::string> accepted;  // one entry per address and search
        char buf[kMaxReplyBytes];
        while (!run->stopped) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // One-second waits; an interrupted wait goes on with the time that is left.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(1000, left.count())));
            if (r < 0) {
                if (errno == EINTR) continue;
                systemLog("gateway search: poll: %s\n", std::strerror(errno));
                break;
            }
            if (r == 0 || run->stopped) continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                    ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                systemLog("gateway search: receive: %s\n", std::strerror(errno));
                break;
            }
            if (from.sin_family != AF_INET || run->stopped) continue;
            char addr[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
            const std::string address = addr;
            if (accepted.count(address)) continue;
            const auto replies = parseSearchReplies(std::string_view(buf, static_cast<std::size_t>(n)));
            if (replies.empty()) continue;
            accepted.insert(address);
            lists_.addGateway(replies.front().name, address);
            postUi(shared_, run, [item = gatewayItemText(replies.front(), address)](UiPort& ui) {
                ui.addItem(kServerListField, item);
            });
        }
        systemLog("gateway search: %zu gateway(s) answered\n", accepted.size());
    }

    {
        std::lock_guard lock(run->m);
        if (run->fd >= 0) ::close(run->fd);
        run->fd = -1;
    }
    if (run->stopped) return;

    auto shared = shared_;
    postUi(shared_, run, [shared](UiPort& ui) { reenableLoginWindow(shared, ui); });
    postUi(shared_, run, [shared](UiPort& ui) { NoZEVMessage(shared, ui); });
}

void GatewaySearch::reenableLoginWindow(const std::shared_ptr<Shared>& shared, UiPort& ui) {
    setLoginControls(ui, true);
    if (ui.items(kServerListField).empty()) return;
    ui.selectItem(kServerListField, 0);
    SelectionHandler onSelection;
    {
        std::lock_guard lock(shared->m);
        onSelection = shared->onSelection;
    }
    if (onSelection) onSelection();
}

void GatewaySearch::NoZEVMessage(const std::shared_ptr<Shared>& shared, UiPort& ui) {
    if (!ui.items(kServerListField).empty()) return;
    ui.selectItem(kServerListField, -1);
    ui.messageAlert(shared->messageText("panel_title1"), shared->messageText("init_search"));
}

}  // namespace zev::controller
