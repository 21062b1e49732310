// The HTTP file server that serves the chosen video to the gateway: every
// request is answered with the one file set (the request's path plays no
// part), refused while none is set, and only the gateways of the current
// session are answered at all: the listening socket lets no other address's
// connection through. Runs on the HTTP library's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace zev::httpm {

class HttpFileServer {
public:
    // Where the server's progress lines go (standard output by default).
    using Printer = std::function<void(const std::string&)>;

    HttpFileServer();
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    // Starts listening on `port` with the options of the configuration file
    // `configPath` (skipped when it cannot be opened). On failure returns false
    // and puts the message to print into `error`.
    bool start(uint16_t port, const std::string& configPath, std::string* error);
    // Stops the library's threads (an answer being sent is cut off).
    void stop();
    bool running() const;
    // The port it listens on (0 when not running).
    uint16_t port() const;

    // The file to serve ("" serves nothing); longer paths are cut to 1023 bytes.
    void setFilename(const std::string& path);
    std::string filename() const;

    // The only peer addresses answered (dotted IPv4). Another address cannot
    // connect at all; a connection made before its address left gets 403.
    void setAllowedPeers(const std::vector<std::string>& addresses);
    std::vector<std::string> allowedPeers() const;

    void setPrinter(Printer p) { print_ = std::move(p); }

    static constexpr size_t kMaxPath = 1023;

private:
    static int beginRequest(mg_connection* conn);
    static int libraryError(mg_connection* conn, int status, const char* message);
    int handle(mg_connection* conn);
    // Lets only the allowed peers' connection attempts through the listening sockets.
    void filterListenersLocked();

    mg_context* ctx_ = nullptr;
    std::atomic<int> open_{0};  // connections the library's threads hold now
    int keepLimit_ = 1;         // beyond this many, a connection closes after its answer
    Printer print_;
    mutable std::mutex m_;  // guards the file name and the peers
    std::string file_;
    std::set<std::string> peers_;
    std::vector<int> listeners_;  // the library's listening sockets while it runs
};

}  // namespace zev::httpm
