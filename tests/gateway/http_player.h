// The gateway's video player side of the HTTP file server, for tests: a
// client bound to the gateway's own 127.0.0.N address that sends requests
// (HTTP/1.0 or 1.1, ranges, keep-alive, or any raw bytes) on one connection
// and reads the answers, and that fetches a whole video the way a player
// does: successive byte ranges over one kept-alive connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/event_wait.h"

namespace zev::test {

class HttpPlayer {
public:
    struct Response {
        std::string statusLine;  // "HTTP/1.1 206 Partial Content"
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& lowerName) const;
    };

    // `localAddress`: the address requests come from (the gateway's).
    HttpPlayer(std::string localAddress, std::string serverAddress, uint16_t port);
    ~HttpPlayer();
    HttpPlayer(const HttpPlayer&) = delete;
    HttpPlayer& operator=(const HttpPlayer&) = delete;

    // Connects (again) when not connected; false on failure.
    bool connect();
    void close();
    bool connected() const { return fd_ >= 0; }
    // Connections made so far (1 while one connection served every request).
    int connectionsMade() const { return connections_; }

    // Sends raw request bytes on the current connection (connecting first).
    bool sendRaw(const std::string& bytes);
    // Reads one answer; `head`: the request was HEAD (no body follows). Empty on failure.
    std::optional<Response> readResponse(bool head = false, std::chrono::milliseconds timeout = kEventCeiling);
    // Waits until the head of an answer has arrived (it stays to be read).
    bool waitForHead(std::chrono::milliseconds timeout = kEventCeiling);
    // True when the server closed the connection (waits up to `timeout`).
    bool serverClosed(std::chrono::milliseconds timeout = kEventCeiling);

    // One request: METHOD path HTTP/version with the extra header lines (each ending "\r\n").
    std::optional<Response> request(const std::string& method, const std::string& path,
                                    const std::string& version = "1.1", const std::string& headers = "");

    // Fetches the whole file as a player does: range requests of `chunk`
    // bytes on one kept-alive connection (reconnecting if the server closes
    // it); over HTTP/1.0 the player asks for keep-alive. Empty on any
    // unexpected answer.
    std::optional<std::string> fetchAll(std::size_t chunk = 64 * 1024, const std::string& version = "1.1");

private:
    bool readMore(std::chrono::steady_clock::time_point until);

    std::string local_, server_;
    uint16_t port_;
    int fd_ = -1;
    int connections_ = 0;
    std::string buffer_;
};

// A connection attempt from `localAddress` that is not waited for: a server
// that lets no connection from there through leaves it unanswered.
class PendingConnection {
public:
    PendingConnection(const std::string& localAddress, const std::string& serverAddress, uint16_t port);
    ~PendingConnection();
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;
    // True when the connection has been made by now (looks, does not wait).
    bool made() const;

private:
    int fd_ = -1;
};

}  // namespace zev::test
