// Gateway discovery: one UDP broadcast of the search request, then the
// gateways' replies for the search time. Accepted gateways go at once into the
// login window's gateway list and the process-wide gateway lists.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller/gateway_lists.h"
#include "controller/ui_port.h"
#include "platform/settings.h"

namespace zev::controller {

// Object names of the login window's controls that a search uses.
inline constexpr const char* kServerListField = "serverListField";
inline constexpr const char* kUserNameField = "userNameField";
inline constexpr const char* kLoginCodeField = "loginCodeField";
inline constexpr const char* kLoginButton = "loginButton";
inline constexpr const char* kSearchButton = "searchButton";

// Longest reply datagram read; longer ones are cut there.
inline constexpr std::size_t kMaxReplyBytes = 1024;
// Name sent when the user gave none.
inline constexpr const char* kAnonymousName = "Anonymous";

// One gateway as its reply describes it.
struct SearchReply {
    std::string name;       // field 1
    std::string size;       // field 2: projector output size, as in "1024x768"
    std::string openLogin;  // field 6: "1" admits logins without a login code
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// A gateway's name as the windows may show it: control characters and the
// invisible formatting ones (direction overrides and isolates, zero-width
// marks, line and paragraph separators) become visible as "<U+XXXX>", so that
// no name can hide text or pass for another gateway's. `utf8` is valid UTF-8.
std::string visibleGatewayName(std::string_view utf8);

// The valid replies of one datagram, in order: the datagram is cut at
// kMaxReplyBytes, ignored unless valid UTF-8, split into messages at the end
// mark and each message checked on its own.
std::vector<SearchReply> parseSearchReplies(std::string_view datagram);

// The search request for a user name, sanitized (control characters dropped;
// "Anonymous" when nothing is left) like the system name.
std::string searchRequest(std::string_view userName, std::string_view osName);

// The login window's item for one gateway: name (made visible), address, size,
// flag on four lines.
std::string gatewayItemText(const SearchReply& reply, const std::string& address);

class GatewaySearch {
public:
    // Text of a key of the "message" table.
    using MessageText = std::function<std::string(const std::string& key)>;
    // The gateway list's selection handling, run on the UI thread.
    using SelectionHandler = std::function<void()>;

    // `osName` is the system name sent in the request.
    GatewaySearch(UiPort& ui, MessageText messageText, std::string osName, GatewayLists& lists = gatewayLists());
    // Stops and joins every running search.
    ~GatewaySearch();
    GatewaySearch(const GatewaySearch&) = delete;
    GatewaySearch& operator=(const GatewaySearch&) = delete;

    // Sets what runs after a search selected the first gateway.
    void setSelectionHandler(SelectionHandler handler);

    // UI thread: prepares the login window ("Anonymous" into an empty user
    // name field and into `myName`, controls disabled, code and list cleared)
    // and starts the search thread.
    void doSearch(std::string& myName);
    // Starts a thread that waits 1 second, prepares the login window without
    // touching the user name or the code text, and searches.
    void menusearch(const std::string& myName);
    // Starts the search thread without preparing the window (after a logout,
    // when the broadcast window opens).
    void startSearch(const std::string& myName);

    // Ends every running search promptly and waits for its thread; what a
    // stopped search would still have shown is dropped (the login window is
    // closing).
    void stop();
    // True while a search thread runs.
    bool isRunning() const;

private:
    struct Shared;
    struct Run;

    // Starts a thread running `body` for a new run.
    void launch(std::function<void(const std::shared_ptr<Run>&)> body);
    // The search thread: request, replies, lists, then the window again;
    // `cfg` is the settings copied when the search was asked for.
    void collectServers(const std::shared_ptr<Run>& run, const std::string& myName, const Settings& cfg);
    // Joins threads whose search has ended.
    void reapFinished();
    // UI thread: the login window enabled again, the first gateway selected and handled.
    static void reenableLoginWindow(const std::shared_ptr<Shared>& shared, UiPort& ui);
    // UI thread: the result check, "init_search" when no gateway is listed.
    static void NoZEVMessage(const std::shared_ptr<Shared>& shared, UiPort& ui);

    std::shared_ptr<Shared> shared_;
    std::string osName_;
    GatewayLists& lists_;
    mutable std::mutex runsMutex_;
    std::vector<std::shared_ptr<Run>> runs_;
};

}  // namespace zev::controller
