// The video file server over loopback: every request answered with the one
// chosen file (ranges, HEAD, 304, keep-alive), its own refusals (400 without a
// file or for a bad request line, 401 for PUT and DELETE, 403 for a gateway
// that left, 505), no connection for other addresses, no thread held by slow
// senders, the configuration file, and curl as an outside client bound to the
// gateway's address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/http_player.h"
#include "httpm/http_file_server.h"
#include "httpm/http_options.h"
#include "httpm/httpm_main.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using zev::httpm::HttpFileServer;
using zev::httpm::HttpOptions;
using zev::test::HttpPlayer;
using zev::test::PendingConnection;

namespace {

constexpr const char* kGateway = "127.0.0.5";
constexpr const char* kStranger = "127.0.0.9";

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Runs a command and returns its standard output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("zev-http-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        content_ = randomBytes(300 * 1024 + 17, 7);
        file_ = write("movie.avi", content_);
        ASSERT_TRUE(server_ && server_->running());
        port_ = server_->port();
        ASSERT_NE(port_, 0);
        server_->setFilename("");
        server_->setAllowedPeers({kGateway});
    }
    void TearDown() override { fs::remove_all(dir_); }
    // One server for the suite: stopping the library takes a while.
    static void SetUpTestSuite() {
        server_ = new HttpFileServer;
        server_->setPrinter([](const std::string& s) { printed_ += s; });
        std::string error;
        if (!server_->start(0, "/nonexistent/mongoose.conf", &error)) ADD_FAILURE() << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    std::string write(const std::string& rel, const std::string& data) {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }
    HttpPlayer player(const char* from = kGateway) { return HttpPlayer(from, "127.0.0.1", port_); }

    fs::path dir_;
    std::string content_, file_;
    uint16_t port_ = 0;
    static inline HttpFileServer* server_ = nullptr;
    static inline std::string printed_;
};

TEST_F(HttpServerTest, PrintsTheStartLineWithTheLibraryVersionAndPort) {
    EXPECT_NE(printed_.find("started on port(s) [" + std::to_string(port_) + "]"), std::string::npos) << printed_;
    EXPECT_EQ(printed_.rfind("Mongoose 1.", 0), 0u) << printed_;
}

// Every request gets the one file, whatever its path; the request line decides the refusals.
struct RequestCase {
    const char* name;
    const char* rawRequest;  // without the final empty line
    bool head;
    int status;
    bool wholeFile;
    const char* text = nullptr;  // the answer's text begins so (not checked when none)
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestLine : public HttpServerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestLine, IsAnsweredAsTheServerMust) {
    const RequestCase& c = GetParam();
    server_->setFilename(file_);
    HttpPlayer p = player();
    ASSERT_TRUE(p.sendRaw(std::string(c.rawRequest) + "\r\nHost: x\r\n\r\n"));
    auto r = p.readResponse(c.head);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << r->statusLine;
    // Whoever refused it, the status line has one form, never an echo of the request.
    EXPECT_TRUE(std::regex_match(r->statusLine, std::regex("HTTP/1\\.[01] [1-5][0-9][0-9] [A-Za-z][A-Za-z -]*")))
            << r->statusLine;
    if (c.text) {
        EXPECT_EQ(r->body.rfind(c.text, 0), 0u) << r->body;
        EXPECT_EQ(r->header("content-length"), std::to_string(r->body.size()));
    }
    if (c.wholeFile) {
        EXPECT_TRUE(r->body == content_) << "body of " << r->body.size() << " bytes";
        EXPECT_EQ(r->header("accept-ranges"), "bytes");
        EXPECT_EQ(r->header("content-type"), "video/x-msvideo");
    }
    if (c.head) {
        EXPECT_EQ(r->header("content-length"), std::to_string(content_.size()));
        EXPECT_TRUE(r->body.empty());
    }
    if (c.status == 401) {
        EXPECT_NE(r->header("www-authenticate"), "");
    }
}

// A head larger than the library takes.
const std::string kTooLarge = "GET /x HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a');

INSTANTIATE_TEST_SUITE_P(
        Cases, RequestLine,
        ::testing::Values(RequestCase{"AnyPath11", "GET /anything/else.mp3 HTTP/1.1", false, 200, true},
                          RequestCase{"Root10", "GET / HTTP/1.0", false, 200, true},
                          RequestCase{"Post", "POST /x HTTP/1.1\r\nContent-Length: 0", false, 200, true},
                          RequestCase{"Head", "HEAD /x HTTP/1.1", true, 200, false},
                          RequestCase{"NoLeadingSlash", "GET video HTTP/1.1", false, 400, false},
                          RequestCase{"Options", "OPTIONS /x HTTP/1.1", false, 400, false},
                          RequestCase{"Version20", "GET /x HTTP/2.0", false, 505, false},
                          RequestCase{"Put", "PUT /x HTTP/1.1\r\nContent-Length: 0", false, 401, false},
                          RequestCase{"Delete", "DELETE /x HTTP/1.1", false, 401, false},
                          // Request lines the library itself refuses.
                          RequestCase{"JunkAfterVersion", "GET /a HTTP/1.1 junk", false, 400, false,
                                      "Can not parse request: [GET /a HTTP/1.1 junk]"},
                          RequestCase{"OtherProtocol", "GET /a FTP/1.1", false, 400, false,
                                      "Can not parse request: [GET /a FTP/1.1]"},
                          RequestCase{"NoVersion", "GET /a", false, 400, false, "Can not parse request: [GET /a"},
                          RequestCase{"OneWord", "GARBAGE", false, 400, false, "Can not parse request: [GARBAGE"},
                          RequestCase{"HeaderWithoutColon", "GET /a HTTP/1.1\r\nNo colon here", false, 400, false,
                                      "Can not parse request: ["},
                          RequestCase{"ControlBytes", "GET /a\x01\x7f HTTP/1.1", false, 400, false,
                                      "Can not parse request: ["},
                          RequestCase{"Version20Text", "GET /x HTTP/2.0", false, 505, false, "Weird HTTP version"},
                          RequestCase{"Version09", "GET /x HTTP/0.9", false, 505, false, "Weird HTTP version"},
                          RequestCase{"TooLarge", kTooLarge.c_str(), false, 400, false, "Can not parse request: ["}),
        [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.name); });

TEST_F(HttpServerTest, RangesGivePartialContentWithTheirPlace) {
    server_->setFilename(file_);
    HttpPlayer p = player();
    auto r = p.request("GET", "/v", "1.1", "Range: bytes=10-19\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->header("content-range"), "bytes 10-19/" + std::to_string(content_.size()));
    EXPECT_EQ(r->body, content_.substr(10, 10));
    // First byte alone: to the end.
    r = p.request("GET", "/v", "1.1", "Range: bytes=307000-\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content_.substr(307000));
    EXPECT_EQ(p.connectionsMade(), 1);  // HTTP/1.1 keeps the connection
}

// Ranges the library would answer wrongly (a broken answer and a dropped
// connection, or one byte announced more than sent) are answered right, and
// the connection goes on to the next request.
struct RangeCase {
    const char* name;
    const char* range;  // the header's value; the file has 307217 bytes
    int status;         // 206, 200 (the range is ignored) or 416
    long long first;    // 206: the part answered
    long long last;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeHeader : public HttpServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeHeader, IsAnsweredRightAndTheConnectionGoesOn) {
    const RangeCase& c = GetParam();
    ASSERT_EQ(content_.size(), 307217u);
    server_->setFilename(file_);
    HttpPlayer p = player();
    auto r = p.request("GET", "/v", "1.1", std::string("Range: ") + c.range + "\r\n");
    ASSERT_TRUE(r) << "no answer to " << c.range;
    EXPECT_EQ(r->status, c.status) << r->statusLine;
    const std::string size = std::to_string(content_.size());
    if (c.status == 206) {
        EXPECT_EQ(r->header("content-range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + size);
        EXPECT_EQ(r->header("content-length"), std::to_string(c.last - c.first + 1));
        EXPECT_TRUE(r->body == content_.substr(c.first, c.last - c.first + 1));
    } else if (c.status == 200) {
        EXPECT_TRUE(r->body == content_);
    } else {
        EXPECT_EQ(r->header("content-range"), "bytes */" + size);
        EXPECT_TRUE(r->body.empty());
    }
    r = p.request("GET", "/v", "1.1", "Range: bytes=0-3\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content_.substr(0, 4));
    EXPECT_EQ(p.connectionsMade(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeHeader,
                         ::testing::Values(RangeCase{"Inside", "bytes=10-19", 206, 10, 19},
                                           RangeCase{"LastByteOnly", "bytes=307216-", 206, 307216, 307216},
                                           RangeCase{"EndsAtTheLastByte", "bytes=307200-307216", 206, 307200, 307216},
                                           RangeCase{"EndsPastTheEnd", "bytes=307200-400000", 206, 307200, 307216},
                                           RangeCase{"FirstOfSeveral", "bytes=0-0,5-9", 206, 0, 0},
                                           RangeCase{"SpaceAfterUnit", "bytes= 5-9", 206, 5, 9},
                                           RangeCase{"StartsAtTheEnd", "bytes=307217-", 416, 0, 0},
                                           RangeCase{"StartsPastTheEnd", "bytes=999999999-", 416, 0, 0},
                                           RangeCase{"BothPastTheEnd", "bytes=400000-500000", 416, 0, 0},
                                           RangeCase{"HugeNumber", "bytes=18446744073709551615-", 416, 0, 0},
                                           RangeCase{"TooLargeForAnyFile", "bytes=99999999999999999999-", 200, 0, 0},
                                           RangeCase{"Inverted", "bytes=20-10", 200, 0, 0},
                                           RangeCase{"Suffix", "bytes=-500", 200, 0, 0},
                                           RangeCase{"OtherUnit", "items=0-5", 200, 0, 0},
                                           RangeCase{"Junk", "bytes=abc", 200, 0, 0}),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// HEAD gets exactly the headers GET gets for the same request (ranges, 416,
// 304 and the server's own refusals included), no body, and the connection
// goes on to the next request.
struct HeadCase {
    const char* name;
    const char* headers;  // extra header lines
    enum Served { File, NoFile, Missing } served;
    int status;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadAndGet : public HttpServerTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HeadAndGet, HeadAnswersTheHeadersOfTheMatchingGet) {
    const HeadCase& c = GetParam();
    server_->setFilename(c.served == HeadCase::File      ? file_
                         : c.served == HeadCase::Missing ? (dir_ / "gone.avi").string()
                                                         : std::string());
    HttpPlayer p = player();
    auto get = p.request("GET", "/v", "1.1", c.headers);
    ASSERT_TRUE(get);
    ASSERT_TRUE(p.sendRaw(std::string("HEAD /v HTTP/1.1\r\nHost: x\r\n") + c.headers + "\r\n"));
    auto head = p.readResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(get->status, c.status) << get->statusLine;
    EXPECT_EQ(head->statusLine, get->statusLine);
    auto headers = [](std::map<std::string, std::string> h) {
        h.erase("date");  // the clock may tick between the two answers
        return h;
    };
    std::map<std::string, std::string> expected = headers(get->headers);
    // The refusal's text names the request line, one letter longer for HEAD.
    if (c.served == HeadCase::NoFile)
        expected["content-length"] = std::to_string(std::stoul(expected["content-length"]) + 1);
    EXPECT_EQ(headers(head->headers), expected);
    EXPECT_EQ(head->header("date").empty(), get->header("date").empty());
    EXPECT_TRUE(head->body.empty());
    // Nothing of a body followed the HEAD answer: the next answer is read cleanly.
    server_->setFilename(file_);
    auto next = p.request("GET", "/v", "1.1", "Range: bytes=0-3\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 206);
    EXPECT_EQ(next->body, content_.substr(0, 4));
    EXPECT_EQ(p.connectionsMade(), 1);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, HeadAndGet,
        ::testing::Values(HeadCase{"Whole", "", HeadCase::File, 200},
                          HeadCase{"Inside", "Range: bytes=10-19\r\n", HeadCase::File, 206},
                          HeadCase{"ToTheEnd", "Range: bytes=307000-\r\n", HeadCase::File, 206},
                          HeadCase{"EndsPastTheEnd", "Range: bytes=307200-400000\r\n", HeadCase::File, 206},
                          HeadCase{"Inverted", "Range: bytes=500-100\r\n", HeadCase::File, 200},
                          HeadCase{"StartsPastTheEnd", "Range: bytes=400000-\r\n", HeadCase::File, 416},
                          HeadCase{"StartsAtTheEnd", "Range: bytes=307217-307300\r\n", HeadCase::File, 416},
                          HeadCase{"NotModified", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n",
                                   HeadCase::File, 304},
                          HeadCase{"NoFile", "Range: bytes=0-9\r\n", HeadCase::NoFile, 400},
                          HeadCase{"FileGone", "Range: bytes=0-9\r\n", HeadCase::Missing, 404}),
        [](const ::testing::TestParamInfo<HeadCase>& i) { return std::string(i.param.name); });

// Whatever the request names, only the chosen file is ever read: no path in
// the request, no compressed sibling, no directory around it.
TEST_F(HttpServerTest, NoOtherFileIsEverServed) {
    write("movie.avi.gz", "a compressed sibling");
    write("index.html", "a page beside the movie");
    server_->setFilename(file_);
    const std::string here = dir_.string();
    const std::vector<std::string> paths = {"/../../../../../etc/passwd",
                                            "/etc/passwd",
                                            "/%2e%2e/%2e%2e/etc/passwd",
                                            here + "/index.html",
                                            "/index.html",
                                            "/movie.avi.gz",
                                            "//etc//passwd",
                                            "/.",
                                            "/cgi-bin/x.cgi"};
    for (const std::string& path : paths) {
        HttpPlayer p = player();
        auto r = p.request("GET", path, "1.1", "Accept-Encoding: gzip, deflate\r\n");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_TRUE(r->body == content_) << path;
        EXPECT_EQ(r->header("content-encoding"), "") << path;
    }
    // A folder chosen in place of a file is not listed.
    server_->setFilename(here);
    HttpPlayer p = player();
    auto r = p.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body.find("index.html"), std::string::npos);
}

// After a file answer the connection stays open exactly when the client asked
// for it: "Connection: keep-alive", or HTTP/1.1 without a "Connection" header.
TEST_F(HttpServerTest, KeepAliveFollowsWhatTheClientAsked) {
    struct Row {
        const char* version;
        const char* connection;  // the header line, "" for none
        bool kept;
    } rows[] = {{"1.1", "", true},
                {"1.1", "Connection: close\r\n", false},
                {"1.1", "Connection: keep-alive\r\n", true},
                {"1.0", "", false},
                {"1.0", "Connection: keep-alive\r\n", true},
                {"1.0", "Connection: close\r\n", false}};
    server_->setFilename(file_);
    for (const Row& row : rows) {
        const std::string what = std::string("HTTP/") + row.version + " " + row.connection;
        auto ask = [&](const char* range) {
            return std::string("GET / HTTP/") + row.version + "\r\nHost: x\r\nRange: bytes=" + range + "\r\n" +
                   row.connection + "\r\n";
        };
        // Both requests at once: the second is answered only on a kept connection.
        HttpPlayer p = player();
        ASSERT_TRUE(p.sendRaw(ask("0-9") + ask("10-19"))) << what;
        auto r = p.readResponse();
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->body, content_.substr(0, 10)) << what;
        if (row.kept) {
            r = p.readResponse();
            ASSERT_TRUE(r) << what;
            EXPECT_EQ(r->body, content_.substr(10, 10)) << what;
            EXPECT_EQ(p.connectionsMade(), 1) << what;
        } else {
            EXPECT_FALSE(p.readResponse()) << what << ": the second request was answered";
            EXPECT_TRUE(p.serverClosed()) << what;
        }
    }
}

// A paused player comes back to its kept-alive connection long after the
// library's own half second; a server whose idle time is short (one second
// here) still closes an idle connection once it has passed. That close gives
// the pause: the suite's server, with the default idle time, must still
// answer on its connection afterwards.
TEST_F(HttpServerTest, AnIdleKeptAliveConnectionIsReusedAfterAPause) {
    const int savedIdle = zev::settings().httpIdleSeconds;
    zev::settings().httpIdleSeconds = 1;
    HttpFileServer brief;
    brief.setPrinter([](const std::string&) {});
    std::string error;
    const bool started = brief.start(0, "/nonexistent/mongoose.conf", &error);
    zev::settings().httpIdleSeconds = savedIdle;
    ASSERT_TRUE(started) << error;
    brief.setAllowedPeers({kGateway});
    brief.setFilename(file_);
    server_->setFilename(file_);

    HttpPlayer paused = player();
    HttpPlayer timed(kGateway, "127.0.0.1", brief.port());
    auto r = paused.request("GET", "/v", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("connection"), "keep-alive");
    r = timed.request("GET", "/v", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("connection"), "keep-alive");
    // The short idle time runs out: the server closes, past its time-out.
    EXPECT_TRUE(timed.serverClosed(std::chrono::seconds(30)));
    r = paused.request("GET", "/v", "1.1", "Range: bytes=10-19\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content_.substr(10, 10));
    EXPECT_EQ(paused.connectionsMade(), 1);
}

// Idle kept-alive connections each hold one of the library's threads: only
// half of them are kept open after an answer, so a new connection is answered
// while as many idle ones as there are threads wait.
TEST(HttpServerThreads, IdleConnectionsLeaveThreadsForNewOnes) {
    const std::string conf = ::testing::TempDir() + "zev-threads-" + std::to_string(::getpid()) + ".conf";
    std::ofstream(conf) << "num_threads 4\n";
    const std::string movie = ::testing::TempDir() + "zev-threads-" + std::to_string(::getpid()) + ".avi";
    std::ofstream(movie) << "a small movie";
    HttpFileServer s;
    s.setPrinter([](const std::string&) {});
    std::string error;
    ASSERT_TRUE(s.start(0, conf, &error)) << error;
    s.setAllowedPeers({kGateway});
    s.setFilename(movie);
    std::vector<std::unique_ptr<HttpPlayer>> idle;
    std::vector<HttpPlayer*> keptOpen;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<HttpPlayer>(kGateway, "127.0.0.1", s.port()));
        auto r = idle.back()->request("GET", "/v", "1.1");
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->body, "a small movie");
        // A connection told "close" is closed; the others stay open, idle.
        if (r->header("connection") == "keep-alive")
            keptOpen.push_back(idle.back().get());
        else
            EXPECT_TRUE(idle.back()->serverClosed()) << i;
    }
    EXPECT_EQ(keptOpen.size(), 2u);
    HttpPlayer late(kGateway, "127.0.0.1", s.port());
    auto r = late.request("GET", "/v", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The kept ones are still served on their own connections.
    for (HttpPlayer* p : keptOpen) {
        r = p->request("GET", "/v", "1.1", "Connection: close\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(p->connectionsMade(), 1);
    }
    s.stop();
    std::remove(conf.c_str());
    std::remove(movie.c_str());
}

// No one else holds the server's threads from the gateway: another address's
// connection attempts never reach them, and a connection whose request does
// not arrive whole within the request time (one second here) is dropped. So
// the gateway's range request is answered while a stranger keeps trying and
// slow senders let in take every thread, trickling their requests.
TEST(HttpServerThreads, StrangersAndSlowSendersLeaveTheGatewayItsAnswer) {
    constexpr const char* kSlow = "127.0.0.6";
    constexpr int kThreads = 4;
    const std::string base = ::testing::TempDir() + "zev-slow-" + std::to_string(::getpid());
    std::ofstream(base + ".conf") << "num_threads " << kThreads << "\n";
    std::ofstream(base + ".avi") << "a small movie";
    const int savedRequest = zev::settings().httpRequestSeconds;
    zev::settings().httpRequestSeconds = 1;
    HttpFileServer s;
    s.setPrinter([](const std::string&) {});
    std::string error;
    const bool started = s.start(0, base + ".conf", &error);
    zev::settings().httpRequestSeconds = savedRequest;
    ASSERT_TRUE(started) << error;
    s.setAllowedPeers({kGateway, kSlow});
    s.setFilename(base + ".avi");

    std::vector<std::unique_ptr<PendingConnection>> strangers;
    for (int i = 0; i < 40; ++i)
        strangers.push_back(std::make_unique<PendingConnection>(kStranger, "127.0.0.1", s.port()));
    std::vector<std::unique_ptr<HttpPlayer>> slow;
    for (int i = 0; i < kThreads; ++i) {
        slow.push_back(std::make_unique<HttpPlayer>(kSlow, "127.0.0.1", s.port()));
        ASSERT_TRUE(slow.back()->sendRaw("GET /v HTTP/1.1\r\nX-Slow: ")) << i;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread trickle([&] {
        std::unique_lock l(m);
        while (!cv.wait_for(l, std::chrono::milliseconds(100), [&] { return done; }))
            for (auto& p : slow) p->sendRaw("a");  // fails once the server dropped it
    });
    // Queued behind the slow senders: answered once they are dropped.
    HttpPlayer gw(kGateway, "127.0.0.1", s.port());
    auto r = gw.request("GET", "/v", "1.1", "Range: bytes=2-6\r\n");
    {
        std::lock_guard l(m);
        done = true;
    }
    cv.notify_all();
    trickle.join();
    ASSERT_TRUE(r) << "the gateway got no answer";
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "small");
    for (auto& p : strangers) EXPECT_FALSE(p->made());
    for (auto& p : slow) EXPECT_TRUE(p->serverClosed());
    s.stop();
    std::remove((base + ".conf").c_str());
    std::remove((base + ".avi").c_str());
}

TEST_F(HttpServerTest, APlayerFetchesTheWholeFileByteExactOverOneConnection) {
    server_->setFilename(file_);
    HttpPlayer p = player();
    auto got = p.fetchAll(40000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == content_);
    EXPECT_EQ(p.connectionsMade(), 1);
}

TEST_F(HttpServerTest, IfModifiedSinceGivesNotModified) {
    server_->setFilename(file_);
    HttpPlayer p = player();
    auto r = p.request("GET", "/v", "1.1", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 304);
}

TEST_F(HttpServerTest, WithoutAFileEveryRequestGets400AndKeepAliveStillHolds) {
    HttpPlayer p = player();
    auto r = p.request("GET", "/v", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Can not parse request: [GET /v HTTP/1.1]"), std::string::npos) << r->body;
    // HTTP/1.1 without "Connection": the same connection takes the next request.
    server_->setFilename(file_);
    r = p.request("GET", "/v", "1.1", "Range: bytes=0-3\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(p.connectionsMade(), 1);
    // HTTP/1.0 without keep-alive: closed after the answer.
    server_->setFilename("");
    HttpPlayer q = player();
    r = q.request("GET", "/v", "1.0");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(q.serverClosed());
}

// Only the session's gateways can connect: another address's attempt goes
// unanswered while the gateway's request, made after it, is answered. A
// gateway that leaves gets 403 on the connection it kept, and cannot make a
// new one; with no session nobody connects.
TEST_F(HttpServerTest, OnlyTheSessionsGatewaysCanConnect) {
    server_->setFilename(file_);
    HttpPlayer gw = player();
    {
        PendingConnection stranger(kStranger, "127.0.0.1", port_);
        auto r = gw.request("GET", "/v", "1.1", "Range: bytes=0-9\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 206);
        EXPECT_FALSE(stranger.made());
        server_->setAllowedPeers({});
        PendingConnection late(kGateway, "127.0.0.1", port_);
        r = gw.request("GET", "/v", "1.1");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->body.find(content_.substr(0, 64)), std::string::npos);
        EXPECT_FALSE(late.made());
    }
    server_->setAllowedPeers({kGateway, kStranger});
    HttpPlayer other = player(kStranger);
    auto r = other.request("GET", "/v", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content_.substr(0, 10));
}

TEST_F(HttpServerTest, PathsAreServedUnchanged) {
    for (const char* rel : {"a%41b/movie file.avi", "q?x=1/movie.avi", ".hidden/movie.avi"}) {
        const std::string data = randomBytes(1000, 3);
        server_->setFilename(write(rel, data));
        HttpPlayer p = player();
        auto r = p.request("GET", "/", "1.1");
        ASSERT_TRUE(r) << rel;
        EXPECT_EQ(r->status, 200) << rel;
        EXPECT_TRUE(r->body == data) << rel;
    }
}

TEST_F(HttpServerTest, ALongPathStillHonoursRangeAndConnection) {
    std::string rel;
    while (rel.size() < 700) rel += "a-rather-long-folder-name/";
    const std::string path = write(rel + "m.avi", content_);
    server_->setFilename(path);
    HttpPlayer p = player();
    auto r = p.request("GET", "/", "1.0", "Range: bytes=5-9\r\nConnection: keep-alive\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content_.substr(5, 5));
    r = p.request("GET", "/", "1.0", "Range: bytes=0-0\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(p.connectionsMade(), 1);
}

TEST_F(HttpServerTest, NamesAreCutAt1023BytesAndAMissingFileIs404) {
    const std::string exact(1023, 'x'), longer = std::string(1500, 'y');
    server_->setFilename(exact);
    EXPECT_EQ(server_->filename(), exact);
    server_->setFilename(longer);
    EXPECT_EQ(server_->filename(), longer.substr(0, 1023));
    server_->setFilename((dir_ / "gone.avi").string());
    HttpPlayer p = player();
    auto r = p.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("File not found"), std::string::npos);
}

TEST_F(HttpServerTest, ClearingTheNameLetsARunningAnswerFinish) {
    const std::string big = randomBytes(8 * 1024 * 1024, 11);
    server_->setFilename(write("big.avi", big));
    HttpPlayer p = player();
    ASSERT_TRUE(p.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Cleared while the answer is on its way.
    ASSERT_TRUE(p.waitForHead());
    server_->setFilename("");
    auto r = p.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == big);
    // A new connection: how long the read above took is the machine's, not the server's.
    HttpPlayer next = player();
    r = next.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// curl, bound to the gateway's address, sees the status lines and headers a player relies on.
TEST_F(HttpServerTest, CurlFromTheGatewayAddressAndFromAnother) {
    if (run("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
    server_->setFilename(file_);
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/movie";
    const std::string base = "curl -s -D - -o /dev/null --interface ";
    std::string h = run(base + kGateway + " " + url);
    EXPECT_NE(h.find("HTTP/1.1 200 OK"), std::string::npos) << h;
    EXPECT_NE(h.find("Accept-Ranges: bytes"), std::string::npos) << h;
    EXPECT_NE(h.find("Content-Length: " + std::to_string(content_.size())), std::string::npos) << h;
    EXPECT_NE(h.find("Last-Modified: "), std::string::npos) << h;
    h = run(base + kGateway + " -r 100-199 " + url);
    EXPECT_NE(h.find("HTTP/1.1 206 Partial Content"), std::string::npos) << h;
    EXPECT_NE(h.find("Content-Range: bytes 100-199/" + std::to_string(content_.size())), std::string::npos) << h;
    h = run(base + kGateway + " -I " + url);
    EXPECT_NE(h.find("HTTP/1.1 200 OK"), std::string::npos) << h;
    h = run(base + kGateway + " -H 'If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT' " + url);
    EXPECT_NE(h.find("HTTP/1.1 304 Not Modified"), std::string::npos) << h;
    h = run(base + kGateway + " -X PUT " + url);
    EXPECT_NE(h.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << h;
    EXPECT_NE(h.find("WWW-Authenticate: Digest"), std::string::npos) << h;
    h = run(base + kGateway + " --http1.0 " + url);
    EXPECT_NE(h.find(" 200 OK"), std::string::npos) << h;
    EXPECT_NE(h.find("Connection: close"), std::string::npos) << h;
    // The body curl fetched is the file.
    const std::string body = run("curl -s --interface " + std::string(kGateway) + " " + url);
    EXPECT_TRUE(body == content_);
    // Another address does not get to connect.
    h = run(base + kStranger + " --connect-timeout 2 " + url);
    EXPECT_EQ(h.find("HTTP/"), std::string::npos) << h;
    server_->setFilename("");
    h = run(base + kGateway + " " + url);
    EXPECT_NE(h.find("HTTP/1.1 400 Bad Request"), std::string::npos) << h;
}

// ---- configuration file

TEST(HttpOptionsTest, TheFilesValuesApplyAndLaterLinesWin) {
    HttpOptions o;
    std::istringstream in("# comment\n\nnum_threads 20\nports 8080 # the file's port\nnum_threads 30\n");
    EXPECT_EQ(o.readConfig(in, "mongoose.conf"), "");
    EXPECT_EQ(o.get("num_threads"), "30");
    EXPECT_EQ(o.get("ports"), "8080");
    o.set("ports", "65003");
    EXPECT_EQ(o.get("listening_ports"), "65003");
    EXPECT_EQ(o.get("enable_keep_alive"), "yes");
    EXPECT_EQ(o.get("keep_alive_timeout_ms"), "120000");
}

TEST(HttpOptionsTest, AnInvalidLineOrAnUnknownNameIsReported) {
    HttpOptions o;
    std::istringstream one("ports\n");
    EXPECT_EQ(o.readConfig(one, "mongoose.conf"), "mongoose.conf: line 1 is invalid\n");
    std::istringstream three("# c\n\nports\n");
    EXPECT_EQ(o.readConfig(three, "x.conf"), "x.conf: line 3 is invalid\n");
    std::istringstream unknown("colour blue\n");
    EXPECT_EQ(o.readConfig(unknown, "mongoose.conf"), "No such option: \"colour\"\n");
}

TEST(HttpConfigFile, ThePortOfTheSettingsWinsOverTheFiles) {
    const std::string conf = ::testing::TempDir() + "zev-mongoose-" + std::to_string(::getpid()) + ".conf";
    std::ofstream(conf) << "ports 8080\nnum_threads 4\n";
    HttpFileServer s;
    std::string printed, error;
    s.setPrinter([&](const std::string& l) { printed += l; });
    ASSERT_TRUE(s.start(0, conf, &error)) << error;
    EXPECT_NE(printed.find("Loading config file " + conf), std::string::npos);
    EXPECT_NE(s.port(), 8080);
    EXPECT_NE(printed.find("started on port(s) [" + std::to_string(s.port()) + "]"), std::string::npos) << printed;
    s.stop();
    std::ofstream(conf) << "ports\n";
    EXPECT_FALSE(s.start(0, conf, &error));
    EXPECT_EQ(error, conf + ": line 1 is invalid\n");
    std::remove(conf.c_str());
}

TEST(HttpConfigFile, ATakenPortFailsWithThePortsMessage) {
    HttpFileServer first;
    first.setPrinter([](const std::string&) {});
    std::string error;
    ASSERT_TRUE(first.start(0, "/nonexistent/mongoose.conf", &error));
    HttpFileServer second;
    second.setPrinter([](const std::string&) {});
    EXPECT_FALSE(second.start(first.port(), "/nonexistent/mongoose.conf", &error));
    EXPECT_EQ(error, "Error setting option \"ports\"\n");
}

// The process's server installs no signal handler: SIGINT and SIGTERM stay the
// application's, and no SIGCHLD reaper steals other children's exit status.
TEST(HttpServerThread, LeavesTheProcessSignalsAloneAndStopsOnRequest) {
    struct sigaction before_int {
    }, before_term{}, after{};
    ::sigaction(SIGINT, nullptr, &before_int);
    ::sigaction(SIGTERM, nullptr, &before_term);
    ASSERT_TRUE(zev::httpm::startHttpThread());
    ASSERT_TRUE(zev::httpm::httpRunning());
    ASSERT_NE(zev::httpm::httpPort(), 0);
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_TRUE(after.sa_handler == SIG_DFL);
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before_int.sa_handler);
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before_term.sa_handler);
    // A child's exit status is still there for whoever waits for it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(7);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    zev::httpm::stopHttpThread();
    EXPECT_FALSE(zev::httpm::httpRunning());
}

// The fixed port held by another program (another user's copy of the client,
// say): said on standard error, and the process runs on without the server.
TEST(HttpServerThread, PortHeldElsewhereIsSaidAndTheProcessGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                socklen_t len = sizeof a;
                if (::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(holder, 1) != 0 ||
                    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                    std::_Exit(2);
                zev::settings().httpPort = ntohs(a.sin_port);
                const bool started = zev::httpm::startHttpThread();
                const bool running = zev::httpm::httpRunning();
                zev::httpm::stopHttpThread();
                std::_Exit(started || running ? 3 : 7);
            },
            ::testing::ExitedWithCode(7), "Playing videos through the gateway is off: port [0-9]+ is held by another");
}

}  // namespace
