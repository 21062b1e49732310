#include "controller/gateway_search.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>

#include "gateway/discovery_gateway.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/fake_ui.h"

namespace zc = zev::controller;
using zev::gateway::DiscoveryGateway;
using namespace std::chrono_literals;

namespace {

const char* const kControls[] = {"serverListField", "userNameField", "loginCodeField", "loginButton", "searchButton"};

// Message-table stand-in: the text names its key.
std::string messageText(const std::string& key) { return "text:" + key; }

// A reply message of the standard gateway layout.
std::string reply(const std::string& name, const std::string& model = "7318", const std::string& brand = "MORVEL",
                  int fields = 9) {
    return DiscoveryGateway::replyMessage(name, "1024x768", false, model, brand, fields);
}

// ---- Reply parsing (no sockets) ----

struct ParseCase {
    const char* what;
    std::string datagram;
    std::vector<std::string> names;  // accepted, in order
};

TEST(SearchReplyParsing, AcceptsOnlyCompleteRepliesOfOurGateways) {
    const std::string padding(1100, 'p');
    const ParseCase cases[] = {
            {"one reply", reply("Alpha"), {"Alpha"}},
            {"no end mark", "111\nAlpha\n1024x768\na\nb\nc\n1\n7318\nMORVEL\n", {"Alpha"}},
            {"last field without newline", "111\nAlpha\n1024x768\na\nb\nc\n1\n7318\nMORVEL", {"Alpha"}},
            {"8 fields", reply("Alpha", "7318", "MORVEL", 8), {}},
            {"more than 9 fields", reply("Alpha", "7318", "MORVEL", 12), {"Alpha"}},
            {"other brand word", reply("Alpha", "7318", "MORVEX"), {}},
            {"other model", reply("Alpha", "7319"), {}},
            {"brand and model swapped", reply("Alpha", "MORVEL", "7318"), {}},
            {"UTF-8 name", reply("Caf\xC3\xA9 \xE2\x98\x95"), {"Caf\xC3\xA9 \xE2\x98\x95"}},
            {"0x1A inside a field",
             reply("A\x1A"
                   "B"),
             {"A\x1A"
              "B"}},
            {"two replies", reply("Alpha") + reply("Beta"), {"Alpha", "Beta"}},
            {"first malformed, second valid", reply("Alpha", "7318", "MORVEL", 5) + reply("Beta"), {"Beta"}},
            {"text after the last end mark",
             reply("Alpha") + "111\nBeta\n1x1\na\nb\nc\n0\n7318\nMORVEL",
             {"Alpha", "Beta"}},
            {"empty datagram", "", {}},
            {"end marks only", "\x1A\n\x1A\n", {}},
            {"invalid UTF-8: bad continuation", reply("\xC3\x28"), {}},
            {"invalid UTF-8: lone continuation", reply("\x80"), {}},
            {"invalid UTF-8: overlong", reply("\xC0\xAF"), {}},
            {"invalid UTF-8: surrogate", reply("\xED\xA0\x80"), {}},
            {"invalid UTF-8: above U+10FFFF", reply("\xF4\x90\x80\x80"), {}},
            {"invalid UTF-8: truncated", reply("ok") + "\xE2\x98", {}},
            {"invalid UTF-8 anywhere drops valid replies too", reply("Alpha") + reply("\xFF"), {}},
            {"oversized, reply inside the first 1024 bytes", reply("Alpha") + padding, {"Alpha"}},
            {"oversized, reply beyond byte 1024", padding + "\x1A\n" + reply("Alpha"), {}},
            {"oversized, invalid UTF-8 beyond the cut", reply("Alpha") + padding + "\xFF", {"Alpha"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& r : zc::parseSearchReplies(c.datagram)) names.push_back(r.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(SearchReplyParsing, TakesNameSizeAndFlagFromTheirFields) {
    const auto r = zc::parseSearchReplies("0\nBox\n1280x800\n3\n4\n5\n1\n7318\nMORVEL\n\x1A\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "Box");
    EXPECT_EQ(r[0].size, "1280x800");
    EXPECT_EQ(r[0].openLogin, "1");
    EXPECT_EQ(zc::gatewayItemText(r[0], "127.0.0.9"), "Box\n127.0.0.9\n1280x800\n1");
}

// A name shows every character it carries: nothing in it may reorder or hide
// the text, so it cannot pass for another gateway's name.
struct NameCase {
    const char* label;
    std::string sent;
    std::string shown;
};

class GatewayNameShown : public ::testing::TestWithParam<NameCase> {};

TEST_P(GatewayNameShown, ControlAndFormattingCharactersBecomeVisible) {
    const NameCase& c = GetParam();
    const auto r = zc::parseSearchReplies(reply(c.sent));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(zc::gatewayItemText(r[0], "127.0.0.9"), c.shown + "\n127.0.0.9\n1024x768\n0");
}

INSTANTIATE_TEST_SUITE_P(Names, GatewayNameShown,
                         ::testing::Values(NameCase{"Plain", "Room A", "Room A"},
                                           NameCase{"Accented", "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC",
                                                    "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"},
                                           NameCase{"RightToLeftOverride",
                                                    "Room \xE2\x80\xAE"
                                                    "B moor",
                                                    "Room <U+202E>B moor"},
                                           NameCase{"Isolates", "\xE2\x81\xA7Hall\xE2\x81\xA9 2",
                                                    "<U+2067>Hall<U+2069> 2"},
                                           NameCase{"DirectionMarks",
                                                    "A\xE2\x80\x8F"
                                                    "B\xD8\x9C"
                                                    "C",
                                                    "A<U+200F>B<U+061C>C"},
                                           NameCase{"ZeroWidth",
                                                    "\xE2\x80\x8BRoom\xEF\xBB\xBF"
                                                    "A",
                                                    "<U+200B>Room<U+FEFF>A"},
                                           NameCase{"TabAndEscape", "Lab\tB\x1B[2J", "Lab<U+0009>B<U+001B>[2J"},
                                           NameCase{"CarriageReturn", "Fake\rRoom A", "Fake<U+000D>Room A"},
                                           NameCase{"DeleteAndC1", "X\x7FY\xC2\x85Z", "X<U+007F>Y<U+0085>Z"},
                                           NameCase{"LineSeparator",
                                                    "A\xE2\x80\xA8"
                                                    "B",
                                                    "A<U+2028>B"},
                                           NameCase{"Nul", std::string("A\0B", 3), "A<U+0000>B"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Searches over loopback against simulated gateways ----

class GatewaySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zev::settings();
        auto& s = zev::settings();
        s.broadcastAddr = "127.255.255.255";
        s.discoveryPort = DiscoveryGateway::freePort();
        ASSERT_NE(s.discoveryPort, 0);
        s.bindAddr = "127.0.0.1";
        // The product's own window: the gateways' answers (a few at most
        // 0.3 s late) come well inside it on a loaded machine too. The cases
        // of a search that finds nothing set their own short window.
        s.searchSeconds = 3;
        zev::main_thread::uninstall();
        ui.setText("userNameField", "Anna");
        search.setSelectionHandler([this] { ++selections; });
    }
    void TearDown() override {
        search.stop();
        zev::main_thread::uninstall();
        zev::settings() = saved_;
    }

    // A simulated gateway at 127.0.0.`host` on this test's discovery port.
    std::unique_ptr<DiscoveryGateway> gateway(int host, const std::string& name, std::chrono::milliseconds delay = 0ms,
                                              int answers = 1) {
        DiscoveryGateway::Config c;
        c.address = "127.0.0." + std::to_string(host);
        c.port = zev::settings().discoveryPort;
        c.name = name;
        c.delay = delay;
        c.answers = answers;
        return std::make_unique<DiscoveryGateway>(c);
    }

    // Waits (bounded) until `pred` holds.
    template <class Pred>
    static bool waitUntil(Pred pred) {
        const auto until = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Waits (bounded) until no search thread runs.
    bool waitForEnd() {
        return waitUntil([this] { return !search.isRunning(); });
    }

    void expectControls(bool on) {
        for (const char* c : kControls) EXPECT_EQ(ui.isEnabled(c), on) << c;
    }

    zev::Settings saved_;
    zev::test::FakeUi ui;
    zc::GatewayLists lists;
    zc::GatewaySearch search{ui, messageText, "Linux", lists};
    std::atomic<int> selections{0};
    std::string myName = "Anna";
};

TEST_F(GatewaySearchTest, SendsTheExactRequestWithASanitizedName) {
    zev::settings().searchSeconds = 0;  // only the request matters here
    auto gw = gateway(2, "Alpha");
    struct Case {
        const char* field;
        const char* expectedName;
    };
    const Case cases[] = {
            {"Anna", "Anna"},
            {"", "Anonymous"},
            {"An\tna\x1A\n\x7F", "Anna"},
            {"\r\n", "Anonymous"},  // nothing left after sanitizing
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        ui.setText("userNameField", c.field);
        myName = c.field;
        search.doSearch(myName);
        ASSERT_TRUE(waitForEnd());
        ASSERT_TRUE(gw->waitForRequests(++n)) << c.field;
        EXPECT_EQ(gw->requests().back(),
                  std::string("110\nZEV1\n") + c.expectedName + "\nLinux\n" + c.expectedName + "\n7318\nMORVEL\n\x1A\n")
                << c.field;
    }
    // Only an empty field becomes "Anonymous" in the window and in the name.
    ui.setText("userNameField", "");
    myName = "";
    search.doSearch(myName);
    EXPECT_EQ(ui.text("userNameField"), "Anonymous");
    EXPECT_EQ(myName, "Anonymous");
}

TEST_F(GatewaySearchTest, ListsEachGatewayOnceInTheOrderOfFirstAnswers) {
    // Leftovers of an earlier search and of the broadcast window are emptied.
    lists.update([](zc::GatewayListsSnapshot& l) {
        l.ipList = l.nameList = l.broadcast_ip = l.cpy_broadcast_ip = {"old"};
        l.bc_ipList = l.release_ipList = {"old"};
    });
    ui.addItem("serverListField", "old");
    ui.setText("loginCodeField", "1234");

    DiscoveryGateway::Config alpha;
    alpha.address = "127.0.0.2";
    alpha.port = zev::settings().discoveryPort;
    alpha.name = "Alpha";
    alpha.size = "1280x800";
    alpha.openLogin = true;
    alpha.answers = 2;
    DiscoveryGateway a(alpha);
    auto b = gateway(3, "Beta", 150ms);
    // Answers again after Beta: still one entry.
    auto lateAlpha = std::make_unique<DiscoveryGateway>([&] {
        auto c = alpha;
        c.address = "127.0.0.2";
        c.name = "Alpha again";
        c.delay = 300ms;
        c.answers = 1;
        return c;
    }());

    search.doSearch(myName);
    // Prepared at once, on the calling thread.
    expectControls(false);
    EXPECT_EQ(ui.text("loginCodeField"), "");
    EXPECT_EQ(ui.text("userNameField"), "Anna");
    EXPECT_TRUE(ui.waitFor([](const zev::test::FakeUi& u) { return u.items("serverListField").size() == 2; }));
    expectControls(false);  // still searching

    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(a.sent(), 2u);
    EXPECT_EQ(lateAlpha->sent(), 1u);
    EXPECT_EQ(ui.items("serverListField"),
              (std::vector<std::string>{"Alpha\n127.0.0.2\n1280x800\n1", "Beta\n127.0.0.3\n1024x768\n0"}));
    const auto l = lists.snapshot();
    EXPECT_EQ(l.ipList, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(l.nameList, (std::vector<std::string>{"Alpha\n127.0.0.2", "Beta\n127.0.0.3"}));
    EXPECT_EQ(l.broadcast_ip, (std::vector<std::string>{"Alpha127.0.0.2", "Beta127.0.0.3"}));
    EXPECT_EQ(l.cpy_broadcast_ip, l.broadcast_ip);
    EXPECT_TRUE(l.bc_ipList.empty());
    EXPECT_TRUE(l.release_ipList.empty());

    expectControls(true);
    EXPECT_EQ(ui.selectedItem("serverListField"), 0);
    EXPECT_EQ(selections, 1);
    EXPECT_TRUE(ui.alerts().empty());
}

// The list and the broadcast window's names both show what a name hides.
TEST_F(GatewaySearchTest, NamesAreListedWithTheirHiddenCharactersVisible) {
    auto g = gateway(5,
                     "Room \xE2\x80\xAE"
                     "B");
    search.doSearch(myName);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ui.items("serverListField"), std::vector<std::string>{"Room <U+202E>B\n127.0.0.5\n1024x768\n0"});
    EXPECT_EQ(lists.nameList(), std::vector<std::string>{"Room <U+202E>B\n127.0.0.5"});
}

TEST_F(GatewaySearchTest, BadRepliesAreIgnoredAndTheSearchGoesOn) {
    const std::string padding(1100, 'p');
    struct Case {
        const char* what;
        std::vector<std::string> datagrams;
        const char* accepted;  // name listed, or nullptr
    };
    const Case cases[] = {
            {"too few fields", {reply("Short", "7318", "MORVEL", 8)}, nullptr},
            {"other brand word", {reply("Brand", "7318", "OTHER")}, nullptr},
            {"invalid UTF-8", {reply("Bad\xFF")}, nullptr},
            {"valid reply beyond the cut", {padding + "\x1A\n" + reply("Far")}, nullptr},
            {"malformed then valid message", {reply("Half", "7318", "MORVEL", 4) + reply("Second")}, "Second"},
            {"two replies in one datagram", {reply("First") + reply("Other")}, "First"},
            {"bad datagram, then a good one", {reply("\xC0\x80"), reply("Good")}, "Good"},
            {"oversized, valid before the cut", {reply("Long") + padding}, "Long"},
            {"valid after all the others", {reply("Last")}, "Last"},
    };
    std::vector<std::unique_ptr<DiscoveryGateway>> gws;
    std::vector<std::string> expected;
    int host = 10;
    for (const auto& c : cases) {
        auto gw = gateway(host, "unused", std::chrono::milliseconds(40 * (host - 10)));
        gw->setDatagrams(c.datagrams);
        if (c.accepted)
            expected.push_back(std::string(c.accepted) + "\n127.0.0." + std::to_string(host) + "\n1024x768\n0");
        gws.push_back(std::move(gw));
        ++host;
    }
    // The last answer (0.32 s late) comes well inside the search time, even on a busy machine.
    search.doSearch(myName);
    ASSERT_TRUE(waitForEnd());
    for (const auto& gw : gws) EXPECT_GE(gw->sent(), 1u);
    // Listed in the order the answers came, which a busy machine may shuffle.
    auto listed = ui.items("serverListField");
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(lists.size(), expected.size());
    EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(GatewaySearchTest, EmptySearchReenablesTheWindowThenShowsInitSearch) {
    zev::settings().searchSeconds = 1;  // nobody answers: only its end matters
    ui.addItem("serverListField", "old");
    search.doSearch(myName);
    expectControls(false);
    EXPECT_TRUE(ui.items("serverListField").empty());
    ASSERT_TRUE(waitForEnd());
    expectControls(true);
    EXPECT_EQ(ui.selectedItem("serverListField"), -1);
    EXPECT_EQ(selections, 0);
    const auto alerts = ui.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0].question);
    EXPECT_EQ(alerts[0].title, "text:panel_title1");
    EXPECT_EQ(alerts[0].text, "text:init_search");
}

TEST_F(GatewaySearchTest, NoSocketEndsLikeAnEmptySearch) {
    zev::settings().bindAddr = "192.0.2.1";  // not an address of this host: bind fails
    zev::settings().searchSeconds = 1;
    auto gw = gateway(2, "Alpha");
    search.doSearch(myName);
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(gw->requests().empty());
    expectControls(true);
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts()[0].text, "text:init_search");
}

TEST_F(GatewaySearchTest, MenuSearchKeepsNameAndCodeAndStillClearsTheList) {
    ui.setText("loginCodeField", "1234");
    ui.addItem("serverListField", "old");
    auto gw = gateway(2, "Alpha");
    search.menusearch(myName);
    // Nothing happens during the first second.
    EXPECT_EQ(ui.items("serverListField"), std::vector<std::string>{"old"});
    ASSERT_TRUE(gw->waitForRequests(1));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ui.text("loginCodeField"), "1234");
    EXPECT_EQ(ui.text("userNameField"), "Anna");
    EXPECT_EQ(ui.items("serverListField"), std::vector<std::string>{"Alpha\n127.0.0.2\n1024x768\n0"});
    expectControls(true);
    EXPECT_EQ(selections, 1);
}

TEST_F(GatewaySearchTest, StopEndsASearchPromptlyAndDropsWhatItWouldShow) {
    // Ten minutes: a stop that waited for the search's end would take that
    // long, beyond the suite's hang guard, which a prompt one never nears.
    zev::settings().searchSeconds = 600;
    auto gw = gateway(2, "Late", 300ms);
    search.doSearch(myName);
    ASSERT_TRUE(gw->waitForRequests(1));
    const auto t0 = std::chrono::steady_clock::now();
    search.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, zev::test::kEventCeiling);
    EXPECT_FALSE(search.isRunning());
    // The gateway's late answer has gone out (loopback delivers a datagram,
    // or drops it, before its send returns): nobody may take it any more.
    EXPECT_TRUE(waitUntil([&] { return gw->sent() == 1; }));
    EXPECT_TRUE(ui.items("serverListField").empty());
    EXPECT_TRUE(ui.alerts().empty());
    EXPECT_EQ(lists.size(), 0u);

    // A menu search stopped in its first second sends nothing.
    search.menusearch(myName);
    search.stop();
    EXPECT_EQ(gw->requests().size(), 1u);
}

TEST_F(GatewaySearchTest, QueuedWindowChangesAreDroppedOnceTheWindowCloses) {
    // A UI thread that runs queued work only when the test says so.
    auto queue = std::make_shared<std::deque<zev::main_thread::Task>>();
    auto qm = std::make_shared<std::mutex>();
    const auto uiThread = std::this_thread::get_id();
    zev::main_thread::install(
            [queue, qm](zev::main_thread::Task t) {
                std::lock_guard l(*qm);
                queue->push_back(std::move(t));
            },
            [uiThread] { return std::this_thread::get_id() == uiThread; });
    auto drain = [&] {
        for (;;) {
            zev::main_thread::Task t;
            {
                std::lock_guard l(*qm);
                if (queue->empty()) return;
                t = std::move(queue->front());
                queue->pop_front();
            }
            t();
        }
    };
    auto gw = gateway(2, "Alpha");

    search.doSearch(myName);
    ASSERT_TRUE(waitForEnd());
    drain();
    EXPECT_EQ(ui.items("serverListField").size(), 1u);
    expectControls(true);

    search.doSearch(myName);
    ASSERT_TRUE(waitForEnd());
    search.stop();  // the login window closes before the UI thread got to the results
    drain();
    EXPECT_TRUE(ui.items("serverListField").empty());
    expectControls(false);
}

// Finds the thread id of the running search thread.
pid_t searchThreadId() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    pid_t tid = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zev-search") tid = static_cast<pid_t>(std::stoi(e->d_name));
    }
    closedir(d);
    return tid;
}

void ignoreSignal(int) {}

TEST_F(GatewaySearchTest, InterruptedWaitGoesOnWithTheTimeLeft) {
    struct sigaction sa {};
    sa.sa_handler = ignoreSignal;  // no SA_RESTART: waits end with EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    // The answer comes well inside the search time, far from its end.
    zev::settings().searchSeconds = 4;
    auto gw = gateway(2, "Patient", 1200ms);
    search.doSearch(myName);
    ASSERT_TRUE(gw->waitForRequests(1));
    const pid_t tid = searchThreadId();
    ASSERT_NE(tid, 0);
    for (int i = 0; i < 5; ++i) {
        syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(waitForEnd());
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(ui.items("serverListField"), std::vector<std::string>{"Patient\n127.0.0.2\n1024x768\n0"});
}

TEST(GatewayListsTest, ResetEmptiesAllAndAddKeepsTheListsAligned) {
    zc::GatewayLists l;
    l.update([](zc::GatewayListsSnapshot& s) {
        s.bc_ipList = {"x"};
        s.release_ipList = {"y"};
    });
    l.addGateway("A", "127.0.0.2");
    EXPECT_EQ(l.size(), 1u);
    EXPECT_EQ(l.bcIpList(), std::vector<std::string>{"x"});
    l.reset();
    const auto s = l.snapshot();
    EXPECT_TRUE(s.ipList.empty() && s.nameList.empty() && s.broadcast_ip.empty() && s.cpy_broadcast_ip.empty() &&
                s.bc_ipList.empty() && s.release_ipList.empty());

    // Readers on other threads always see aligned lists.
    std::atomic<bool> done{false};
    std::atomic<int> misaligned{0};
    std::thread reader([&] {
        while (!done) {
            const auto s = l.snapshot();
            if (s.nameList.size() != s.broadcast_ip.size() || s.ipList.size() != s.nameList.size() ||
                s.cpy_broadcast_ip.size() != s.nameList.size())
                ++misaligned;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0) l.reset();
        l.addGateway("G" + std::to_string(i), "127.0.0.3");
    }
    done = true;
    reader.join();
    EXPECT_EQ(misaligned, 0);
}

}  // namespace
