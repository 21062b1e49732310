#include "httpm/http_file_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "httpm/http_options.h"
#include "platform/system_log.h"

namespace zev::httpm {
namespace {

bool isOneOf(const char* s, std::initializer_list<const char*> list) {
    if (!s) return false;
    for (const char* l : list)
        if (std::strcmp(s, l) == 0) return true;
    return false;
}

// Keeps the request line printable in an answer's text.
std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

const char* headerValue(const mg_request_info* ri, const char* name) {
    for (int i = 0; i < ri->num_headers; ++i)
        if (ri->http_headers[i].name && strcasecmp(ri->http_headers[i].name, name) == 0)
            return ri->http_headers[i].value;
    return nullptr;
}

// The connection stays open when the client asked for it by "Connection:
// keep-alive", or by HTTP/1.1 without a "Connection" header.
bool keepAlive(const mg_request_info* ri) {
    if (const char* c = headerValue(ri, "Connection")) return strcasestr(c, "keep-alive") != nullptr;
    return ri->http_version && std::strcmp(ri->http_version, "1.1") == 0;
}

bool isHead(const mg_request_info* ri) { return ri->request_method && std::strcmp(ri->request_method, "HEAD") == 0; }

// A short plain-text answer of the server's own; HEAD gets its headers alone.
int sendText(mg_connection* conn, const mg_request_info* ri, bool keep, int status, const char* reason,
             const std::string& text) {
    mg_printf(conn, "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\nConnection: %s\r\n\r\n",
              status, reason, text.size(), keep ? "keep-alive" : "close");
    if (!isHead(ri)) mg_write(conn, text.data(), text.size());
    return status;
}

// What a "Range" header asks of a file of `size` bytes, in the one form the
// library serves right: "bytes=first-last" with both inside the file, or
// "bytes=first-" to the end. Anything else asks for the whole file (a suffix
// range, an inverted one, one that is no byte range), as if no range were
// given; a range that starts at or past the end cannot be served (416).
struct RangeAsk {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::string value;
};

bool readNumber(const char*& p, unsigned long long& out) {
    if (*p < '0' || *p > '9') return false;
    out = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (out > (~0ULL - d) / 10) return false;  // too large to be a place in any file
        out = out * 10 + d;
    }
    return true;
}

// The library's listening sockets on `port`: the listening TCP sockets of this
// process bound to that port (the library does not hand them out).
std::vector<int> listeningSockets(uint16_t port) {
    std::vector<int> out;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(d)) continue;
        int value = 0;
        socklen_t len = sizeof value;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &value, &len) != 0 || !value) continue;
        len = sizeof value;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM)
            continue;
        sockaddr_storage a{};
        len = sizeof a;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
        uint16_t p = 0;
        if (a.ss_family == AF_INET) p = ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
        if (a.ss_family == AF_INET6) p = ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
        if (p == port) out.push_back(static_cast<int>(fd));
    }
    ::closedir(d);
    return out;
}

// A socket filter that passes packets from the given IPv4 addresses (host
// order) and drops all others: on a listening socket, another address's
// connection attempt goes unanswered and never takes one of the library's
// threads. The connections it lets through keep the filter they were made with.
constexpr size_t kMaxFilteredPeers = 200;  // the jumps' reach is 255 instructions

std::vector<sock_filter> peerFilter(const std::vector<uint32_t>& peers) {
    const auto k = static_cast<uint8_t>(std::min(peers.size(), kMaxFilteredPeers));
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF)));
    f.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0));
    // IPv4 only: the gateways have IPv4 addresses.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 0, static_cast<uint8_t>(k + 1)));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)));  // the source
    for (uint8_t i = 0; i < k; ++i)
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, peers[i], static_cast<uint8_t>(k - i), 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // drop
    f.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));  // pass
    return f;
}

RangeAsk askedRange(const char* value, unsigned long long size) {
    RangeAsk r;
    if (strncasecmp(value, "bytes=", 6) != 0) return r;
    const char* p = value + 6;
    while (*p == ' ' || *p == '\t') ++p;
    unsigned long long first = 0, last = 0;
    if (!readNumber(p, first) || *p++ != '-') return r;
    const bool open = !readNumber(p, last);
    while (*p == ' ' || *p == '\t') ++p;
    // Several ranges: the first one is answered (as the library always did).
    if (*p != '\0' && *p != ',') return r;
    if (!open && last < first) return r;
    if (first >= size) {
        r.kind = RangeAsk::Unsatisfiable;
        return r;
    }
    r.kind = RangeAsk::Part;
    r.value = "bytes=" + std::to_string(first) + "-";
    if (!open && last < size - 1) r.value += std::to_string(last);
    return r;
}
}  // namespace

HttpFileServer::HttpFileServer()
    : print_([](const std::string& s) {
          std::fputs(s.c_str(), stdout);
          std::fflush(stdout);
      }) {}

HttpFileServer::~HttpFileServer() { stop(); }

bool HttpFileServer::start(uint16_t port, const std::string& configPath, std::string* error) {
    if (ctx_) return true;
    HttpOptions options;
    std::ifstream conf(configPath);
    if (conf) {
        print_("Loading config file " + configPath + "\n");
        std::string msg = options.readConfig(conf, configPath);
        if (!msg.empty()) {
            if (error) *error = msg;
            return false;
        }
    }
    // The port of the settings wins over the file's.
    options.set("ports", std::to_string(port));

    // Each open connection holds one of the library's threads, an idle
    // kept-alive one too: at most half of them are kept open after an answer,
    // so new connections always find a thread.
    const int threads = std::atoi(options.get("num_threads").value_or("50").c_str());
    keepLimit_ = std::max(1, threads / 2);
    open_ = 0;

    const std::vector<std::string> list = options.list();
    std::vector<const char*> argv;
    for (const std::string& s : list) argv.push_back(s.c_str());
    argv.push_back(nullptr);

    mg_callbacks callbacks{};
    callbacks.begin_request = &HttpFileServer::beginRequest;
    callbacks.http_error = &HttpFileServer::libraryError;
    callbacks.init_connection = [](const mg_connection* conn, void**) {
        if (auto* self = static_cast<HttpFileServer*>(mg_get_user_data(mg_get_context(conn)))) ++self->open_;
        return 0;
    };
    callbacks.connection_closed = [](const mg_connection* conn) {
        if (auto* self = static_cast<HttpFileServer*>(mg_get_user_data(mg_get_context(conn)))) --self->open_;
    };
    // The library's own error lines go to the system log, not the terminal.
    callbacks.log_message = [](const mg_connection*, const char* message) {
        systemLog("HTTP: %s", message);
        return 1;
    };
    mg_init_library(0);
    char text[256] = "";
    unsigned code = 0;
    mg_error_data err{&code, text, sizeof text};
    mg_init_data init{&callbacks, this, argv.data()};
    ctx_ = mg_start2(&init, &err);
    if (!ctx_) {
        systemLog("HTTP server: %s", text);
        if (error) *error = "Error setting option \"ports\"\n";
        return false;
    }
    {
        std::lock_guard l(m_);
        listeners_ = listeningSockets(this->port());
        if (listeners_.empty()) systemLog("HTTP server: listening socket not found; every address may connect");
        filterListenersLocked();
    }
    const std::string ports = std::to_string(this->port());
    const char* root = mg_get_option(ctx_, "document_root");
    char line[512];
    std::snprintf(line, sizeof line, "Mongoose %s started on port(s) [%s], serving directory [%s]\n", mg_version(),
                  ports.c_str(), root ? root : "");
    print_(line);
    return true;
}

namespace {

// Connects to the server's listening `port` on this computer and hangs up.
void knock(const mg_server_port& port) {
    const bool v6 = port.protocol == 2;
    const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port.port));
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port.port));
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    close(s);
}

}  // namespace

void HttpFileServer::stop() {
    if (!ctx_) return;
    {
        // The knocks below come from this computer, which may not be let through.
        std::lock_guard l(m_);
        for (int fd : listeners_) ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
        listeners_.clear();
    }
    // The library's listener sees its stop flag only between waits of up to two
    // seconds, which would hold up quitting: a connection made while it stops
    // ends that wait at once (one made before is served and closed as usual).
    mg_server_port ports[4]{};
    const int n = std::max(0, mg_get_server_ports(ctx_, 4, ports));
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
    std::thread knocker([&] {
        std::unique_lock l(m);
        while (!cv.wait_for(l, std::chrono::milliseconds(20), [&] { return stopped; })) {
            l.unlock();
            for (int i = 0; i < n; ++i) knock(ports[i]);
            l.lock();
        }
    });
    mg_stop(ctx_);
    {
        std::lock_guard l(m);
        stopped = true;
    }
    cv.notify_all();
    knocker.join();
    ctx_ = nullptr;
}

bool HttpFileServer::running() const { return ctx_ != nullptr; }

uint16_t HttpFileServer::port() const {
    if (!ctx_) return 0;
    mg_server_port ports[4]{};
    const int n = mg_get_server_ports(ctx_, 4, ports);
    return n > 0 ? static_cast<uint16_t>(ports[0].port) : 0;
}

void HttpFileServer::setFilename(const std::string& path) {
    std::lock_guard l(m_);
    file_ = path.substr(0, std::min(path.size(), kMaxPath));
    const size_t nul = file_.find('\0');
    if (nul != std::string::npos) file_.resize(nul);
}

std::string HttpFileServer::filename() const {
    std::lock_guard l(m_);
    return file_;
}

void HttpFileServer::setAllowedPeers(const std::vector<std::string>& addresses) {
    std::lock_guard l(m_);
    peers_ = std::set<std::string>(addresses.begin(), addresses.end());
    filterListenersLocked();
}

void HttpFileServer::filterListenersLocked() {
    if (listeners_.empty()) return;
    std::vector<uint32_t> peers;
    for (const std::string& p : peers_) {
        in_addr a{};
        if (::inet_pton(AF_INET, p.c_str(), &a) == 1) peers.push_back(ntohl(a.s_addr));
    }
    if (peers.size() > kMaxFilteredPeers)
        systemLog("HTTP server: only the first %zu gateways may connect", kMaxFilteredPeers);
    std::vector<sock_filter> code = peerFilter(peers);
    const sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    for (int fd : listeners_)
        if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0)
            systemLog("HTTP server: cannot keep other addresses out: %s", std::strerror(errno));
}

std::vector<std::string> HttpFileServer::allowedPeers() const {
    std::lock_guard l(m_);
    return {peers_.begin(), peers_.end()};
}

namespace {

// A field of a request the library could not parse may run on into the next
// lines: only its first line counts.
std::string firstLine(const char* s) {
    if (!s) return {};
    return std::string(s, std::strcspn(s, "\r\n"));
}

}  // namespace

int HttpFileServer::libraryError(mg_connection* conn, int status, const char*) {
    // The library's own answer would echo a broken version into its status
    // line: every answer has this server's status line and its short text.
    const mg_request_info* ri = mg_get_request_info(conn);
    std::string text;
    if (status == 400) {
        std::string line = firstLine(ri->request_method);
        if (ri->request_uri) line += " " + firstLine(ri->request_uri);
        if (ri->http_version) {
            const std::string v = firstLine(ri->http_version);
            line += " " + (!v.empty() && v[0] >= '0' && v[0] <= '9' ? "HTTP/" + v : v);
        }
        text = "Can not parse request: [" + printable(line) + "]";
    } else if (status == 505) {
        text = "Weird HTTP version";
    } else if (status == 404) {
        text = "File not found";
    } else {
        text = mg_get_response_code_text(conn, status);
    }
    // What follows a request the library refused cannot be trusted: the connection ends.
    mg_disable_connection_keep_alive(conn);
    const char* reason = status == 400   ? "Bad Request"
                         : status == 505 ? "HTTP version not supported"
                                         : mg_get_response_code_text(conn, status);
    sendText(conn, ri, false, status, reason, text);
    return 0;
}

int HttpFileServer::beginRequest(mg_connection* conn) {
    auto* self = static_cast<HttpFileServer*>(mg_get_user_data(mg_get_context(conn)));
    return self ? self->handle(conn) : 0;
}

int HttpFileServer::handle(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    const char* method = ri->request_method ? ri->request_method : "";
    const char* uri = ri->request_uri ? ri->request_uri : "";
    const char* version = ri->http_version ? ri->http_version : "";
    const std::string requestLine = printable(std::string(method) + " " + uri + " HTTP/" + version);
    const bool keep = keepAlive(ri) && open_ <= keepLimit_;
    if (!keep) mg_disable_connection_keep_alive(conn);

    if (!isOneOf(method, {"GET", "POST", "HEAD", "PUT", "DELETE"}) || uri[0] != '/') {
        return sendText(conn, ri, keep, 400, "Bad Request", "Can not parse request: [" + requestLine + "]");
    }
    if (!isOneOf(version, {"1.0", "1.1"})) {
        return sendText(conn, ri, keep, 505, "HTTP version not supported", "Weird HTTP version");
    }
    std::string file;
    bool allowed;
    {
        std::lock_guard l(m_);
        file = file_;
        allowed = peers_.count(ri->remote_addr) != 0;
    }
    // The user's file goes to the session's gateways only.
    if (!allowed) {
        systemLog("HTTP: request from %s refused (not a gateway of this session)", ri->remote_addr);
        return sendText(conn, ri, keep, 403, "Forbidden", "Forbidden");
    }
    if (file.empty()) {
        return sendText(conn, ri, keep, 400, "Bad Request", "Can not parse request: [" + requestLine + "]");
    }
    if (isOneOf(method, {"PUT", "DELETE"})) {
        mg_send_digest_access_authentication_request(conn, nullptr);
        return 401;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return sendText(conn, ri, keep, 404, "Not Found", "File not found");
    }
    // The library takes a range as it comes: one that starts at or past the
    // end, or ends before it starts, gets a broken answer and a dropped
    // connection, and one that runs past the end is announced one byte longer
    // than sent (the player's connection then stalls). So the range is
    // checked here first and handed on only in a form the library answers right.
    mg_header* range = nullptr;
    for (int i = 0; i < ri->num_headers; ++i)
        if (ri->http_headers[i].name && strcasecmp(ri->http_headers[i].name, "Range") == 0)
            range = const_cast<mg_header*>(&ri->http_headers[i]);  // the library's own copy of the request
    std::string given;
    const char* asked = nullptr;
    // HEAD goes the same way: its headers are the ones GET would get.
    if (range && range->value) {
        const RangeAsk r = askedRange(range->value, static_cast<unsigned long long>(st.st_size));
        if (r.kind == RangeAsk::Unsatisfiable) {
            mg_printf(conn,
                      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%llu\r\n"
                      "Content-Length: 0\r\nConnection: %s\r\n\r\n",
                      static_cast<unsigned long long>(st.st_size), keep ? "keep-alive" : "close");
            return 416;
        }
        given = r.kind == RangeAsk::Part ? r.value : std::string();  // "": the whole file
        asked = range->value;
        range->value = given.c_str();
    }
    mg_send_file(conn, file.c_str());
    if (asked) range->value = asked;  // `given` dies with this call
    return 200;
}

}  // namespace zev::httpm
