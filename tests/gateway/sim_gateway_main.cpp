// zev-sim-gateway: a simulated gateway for trying the real client on one
// machine over loopback. It answers the search from its own 127.0.0.N
// address, checks the login code (or accepts any, or offers open login),
// answers the client's requests as a gateway does (present, video play,
// pause, resume, stop and play time, projector input), confirms a change of
// present mode, accepts the reverse connection, asks for Tight and prints
// frame statistics once a second. Answers can be held back or delayed, and
// lines typed on its standard input send the gateway's own present and stop
// commands. Ctrl-C ends it.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/image_gateway.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// Marks the run as ending.
void onSignal(int) { stopRequested = 1; }

struct Options {
    std::string address = "127.0.0.5";
    uint16_t discoveryPort = 65001;
    uint16_t controlPort = 65000;
    std::string name = "Sim gateway";
    std::string size = "1024x768";
    std::string code;           // the login code a login must give; empty: any
    bool openLogin = false;     // offered in the search answer: no code asked
    bool confirmMode = true;    // answer a present-mode change (270) with 280
    std::set<int> withheld;     // codes whose answers are held back
    std::map<int, int> delays;  // codes whose answers come this many ms late
    bool help = false;
};

// Prints the usage to `out`.
void usage(std::FILE* out, const char* argv0) {
    std::fprintf(out,
                 "usage: %s [--address 127.0.0.N] [--discovery-port P] [--control-port P] [--name NAME]\n"
                 "       [--size WxH] [--code NNNN] [--open-login] [--confirm-mode on|off]\n"
                 "       [--withhold CODE]... [--delay CODE:MS]...\n"
                 "  --withhold CODE  never answer the client's messages with this code (100 present or video,\n"
                 "                   101 pause, 102 resume, 131 video stop, 111 projector input, 250 play time)\n"
                 "                   until 'release CODE' is typed; may be given several times\n"
                 "  --delay CODE:MS  answer the messages with this code MS milliseconds late\n"
                 "lines on standard input:\n"
                 "  present [P|P1|P2|P3|P4]  the gateway asks the client to present (350), full screen by default\n"
                 "  stop                     the gateway stops the presentation (350 CLOSEUSER)\n"
                 "  release CODE             sends the answers held back for CODE, late, and answers it from then on\n",
                 argv0);
}

// Reads "CODE" as a message code; false when it is none.
bool readCode(const std::string& text, int& code) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 999) return false;
    code = static_cast<int>(v);
    return true;
}

// Reads the options; false on a bad one.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--open-login") {
            o.openLogin = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--address")
            o.address = v;
        else if (a == "--discovery-port")
            o.discoveryPort = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--control-port")
            o.controlPort = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--name")
            o.name = v;
        else if (a == "--size")
            o.size = v;
        else if (a == "--code")
            o.code = v;
        else if (a == "--confirm-mode" && (v == "on" || v == "off"))
            o.confirmMode = v == "on";
        else if (a == "--withhold") {
            int code = 0;
            if (!readCode(v, code)) return false;
            o.withheld.insert(code);
        } else if (a == "--delay") {
            const auto colon = v.find(':');
            int code = 0;
            if (colon == std::string::npos || !readCode(v.substr(0, colon), code)) return false;
            const int ms = std::atoi(v.c_str() + colon + 1);
            if (ms < 0) return false;
            o.delays[code] = ms;
        } else
            return false;
    }
    return o.address.rfind("127.", 0) == 0;
}

// Serves one presentation on `viewer` until the client closes it; prints statistics.
void serve(zev::gateway::RfbViewer& viewer) {
    using namespace std::chrono;
    zev::gateway::RfbViewer::ServerInit init;
    if (!viewer.handshake(init)) {
        std::printf("handshake failed\n");
        return;
    }
    std::printf("viewer connected: %ux%u \"%s\"\n", init.width, init.height, init.name.c_str());
    viewer.send(zev::gateway::RfbViewer::setEncodings({7, -223, -224}));
    zev::gateway::RfbFramebuffer fb(init.width, init.height);
    std::vector<zev::gateway::RfbFramebuffer::Rect> rects;
    int frames = 0;
    auto last = steady_clock::now();
    while (!stopRequested) {
        if (!fb.readUpdate(viewer, rects, 1000)) {
            if (viewer.closed()) break;
            if (fb.why() == "no update") continue;
            std::printf("bad update: %s\n", fb.why().c_str());
            break;
        }
        ++frames;
        const auto now = steady_clock::now();
        if (now - last >= seconds(1)) {
            const uint32_t centre = fb.at(fb.width() / 2, fb.height() / 2);
            std::printf("%d updates/s, frame %dx%d, Tight rectangles %d (JPEG %d), size changes %d, centre #%06X\n",
                        frames, fb.width(), fb.height(), fb.tightRects(), fb.jpegRects(), fb.sizeChanges(), centre);
            std::fflush(stdout);
            frames = 0;
            last = now;
        }
    }
    std::printf("viewer closed\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (o.help) {
        usage(stdout, argv[0]);
        return 0;
    }
    // Every line reaches a pipe or a file at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    zev::test::ControlGateway control(o.address, o.controlPort);
    zev::gateway::DiscoveryGateway::Config c;
    c.address = o.address;
    c.port = o.discoveryPort;
    c.name = o.name;
    c.size = o.size;
    c.openLogin = o.openLogin;
    zev::gateway::DiscoveryGateway discovery(c);
    zev::gateway::ImageGateway::Config ic;
    ic.address = o.address;
    ic.port = o.discoveryPort;
    ic.name = o.name;
    zev::gateway::ImageGateway images(ic);
    // Reports each broadcast picture received and each release.
    std::thread imageReport([&images] {
        std::size_t shown = 0, released = 0;
        while (!stopRequested) {
            const auto all = images.images();
            for (; shown < all.size(); ++shown)
                std::printf("broadcast picture %zu received: %zu bytes of JPEG\n", shown + 1, all[shown].size());
            for (const auto n = images.releases().size(); released < n; ++released)
                std::printf("broadcast picture released\n");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    using Message = zev::test::ControlGateway::Message;
    using zev::test::ControlGateway;
    // Login: field 7 holds the code as typed; open login asks none.
    control.replyWith(105, [o](const Message& m) {
        const std::string given = m.fields.size() > 7 ? m.fields[7] : "";
        if (o.openLogin || o.code.empty() || given == o.code) {
            std::printf("login of \"%s\" accepted\n", m.fields.size() > 2 ? m.fields[2].c_str() : "");
            return ControlGateway::frame({"600", "OK", o.size});
        }
        std::printf("login with the wrong code \"%s\" refused\n", given.c_str());
        return ControlGateway::frame({"500", "logincode"});
    });
    // A change of present mode (field 6: "P", "P1".."P4") is confirmed as asked.
    if (o.confirmMode)
        control.replyWith(270, [](const Message& m) {
            const std::string mode = m.fields.size() > 6 ? m.fields[6] : "P";
            std::printf("present mode %s confirmed\n", mode.c_str());
            return ControlGateway::frame({"280", mode});
        });
    // The client's requests are answered as a gateway answers them, but for
    // those held back or delayed.
    control.answerLikeGateway(0);
    for (int code : o.withheld) {
        control.withhold(code);
        std::printf("answers to %d held back\n", code);
    }
    for (const auto& [code, ms] : o.delays) {
        control.delayAnswers(code, std::chrono::milliseconds(ms));
        std::printf("answers to %d delayed by %d ms\n", code, ms);
    }
    // The gateway's own commands and late answers, typed a line at a time.
    std::thread commands([&control] {
        std::string line;
        while (!stopRequested) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            if (!std::getline(std::cin, line)) break;
            std::istringstream in(line);
            std::string word, arg;
            in >> word >> arg;
            int code = 0;
            if (word == "present") {
                const std::string mode = arg.empty() ? "P" : arg;
                std::printf("%s\n", control.remotePresent(mode) ? ("present " + mode + " sent").c_str()
                                                                : "no client connected");
            } else if (word == "stop") {
                std::printf("%s\n", control.remotePresent("CLOSEUSER") ? "stop sent" : "no client connected");
            } else if (word == "release" && readCode(arg, code)) {
                control.withhold(code, false);
                std::printf("%zu held answers to %d sent\n", control.releaseHeld(code), code);
            } else if (!word.empty()) {
                std::printf("unknown command \"%s\" (present [P|P1..P4], stop, release CODE)\n", line.c_str());
            }
            std::fflush(stdout);
        }
    });
    std::printf("gateway \"%s\" %s at %s: discovery %u, control %u, %s, mode changes %s\n", o.name.c_str(),
                o.size.c_str(), o.address.c_str(), o.discoveryPort, control.port(),
                o.openLogin      ? "open login"
                : o.code.empty() ? "any login code"
                                 : ("login code " + o.code).c_str(),
                o.confirmMode ? "confirmed" : "not answered");
    while (!stopRequested) {
        auto viewer = std::make_unique<zev::gateway::RfbViewer>(o.address);
        if (!viewer->ok()) {
            std::fprintf(stderr, "cannot listen on %s\n", o.address.c_str());
            stopRequested = 1;
            imageReport.join();
            commands.join();
            return 1;
        }
        control.setViewerPort(viewer->port());
        while (!stopRequested && !viewer->accept(500)) {}
        if (stopRequested) break;
        serve(*viewer);
    }
    imageReport.join();
    commands.join();
    return 0;
}
