// The screen server as a gateway meets it, in one run: the client's server
// captures a private Xvfb of 1024 x 768 (X11 capture services, Tight JPEG at
// quality 100) and serves listening viewers (the simulated gateway's, in a
// process of its own, decoding every update as a viewer does). Reports, for a
// still screen and for content moving at 60 pictures a second: the server
// process's CPU, its updates and bytes a second, the share of updates that
// repeat the picture before them (seen at the first viewer), new pictures per
// CPU-second (only pictures that were painted count as new), and the delay
// from a change on the screen to its picture decoded at the viewer, on a still
// screen and right after 5 s of motion.
//
// Scenes: "sprite" moves a 320 x 240 picture over a still background;
// "scroll" scrolls a whole 1024 x 768 page. --viewers serves that many
// viewers at once (the session's gateway and extra gateways). --output sizes
// the projector's frame (the screen is scaled into it); --memory only shows
// the first picture, moves for the window and reports the server's peak
// resident memory.
//
//   screen_server_bench [--seconds N] [--trials N] [--quality Q] [--scene sprite|scroll]
//                       [--viewers N] [--output WxH] [--memory 1]
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Server/capture_state.h"
#include "Server/rfb_client.h"
#include "Server/screen_geometry.h"
#include "Server/screen_server.h"
#include "Server/server_main.h"
#include "Server/server_state.h"
#include "bench_frames.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/linux/linux_services.h"
#include "platform/settings.h"
#include "support/xserver.h"

namespace {

using namespace zev;
using Clock = std::chrono::steady_clock;

constexpr int kW = bench::kW, kH = bench::kH;
constexpr int kPageH = bench::kPageH;
constexpr int kScrollStep = 12;  // pixels a picture of the scroll moves
constexpr int kMarkerX = 24, kMarkerY = 24, kMarkerSize = 96;
constexpr int kSpriteW = 320, kSpriteH = 240;
const uint32_t kPalette[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF, 0xFF8000};

constexpr int kMaxThreads = 32;

// One sample of the server process: CPU (user + system), updates, bytes.
struct Sample {
    double cpuSeconds = 0;
    int64_t updates = 0;
    int64_t bytes = 0;
    long maxRssKb = 0;  // the server process's peak resident memory
    // CPU seconds of each of its threads (clock-tick resolution).
    int threads = 0;
    int tid[kMaxThreads]{};
    double threadCpu[kMaxThreads]{};
};

bool writeAll(int fd, const void* p, size_t n) {
    auto* c = static_cast<const char*>(p);
    while (n) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0) return false;
        c += w;
        n -= size_t(w);
    }
    return true;
}
bool readAll(int fd, void* p, size_t n) {
    auto* c = static_cast<char*>(p);
    while (n) {
        const ssize_t r = ::read(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

// ---------------------------------------------------------------- server side

// The CPU seconds of each thread of this process.
void threadTimes(Sample& s) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || s.threads == kMaxThreads) continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(f, line);
        // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream in(line.substr(close + 1));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) user = std::stoull(field);
            if (i == 15) system = std::stoull(field);
        }
        s.tid[s.threads] = std::atoi(e->d_name);
        s.threadCpu[s.threads] = double(user + system) / tick;
        ++s.threads;
    }
    closedir(dir);
}

Sample serverSample(server::ServerState& state) {
    Sample s;
    threadTimes(s);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    s.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.maxRssKb = ru.ru_maxrss;
    auto* it = server::rfbGetClientIterator(state);
    while (server::rfbClientRec* cl = server::rfbClientIteratorNext(it)) {
        if (!cl->isFirst) continue;
        s.updates = cl->stats.updateCount;
        for (const auto& b : cl->stats.bytesByEncoding) s.bytes += b;
    }
    server::rfbReleaseClientIterator(it);
    return s;
}

// Runs the screen server until the viewer process says 'Q'; answers 'S' with a Sample.
int runServer(const std::string& display, int fromViewer, int toViewer, int quality, int viewers, int outW, int outH,
              const std::string& dir) {
    auto& s = settings();
    s.logFile = dir + "/ZEV.log";
    s.traceFile = dir + "/sjclog.txt";
    platform::ServerServices services = platform::makeLinuxServices(display);
    if (!services.capture.screen) {
        std::fprintf(stderr, "no X11 capture services on %s\n", display.c_str());
        return 1;
    }
    server::ScreenServer screenServer(std::move(services));
    server::ServerState& state = screenServer.state();
    server::rfbServerSetup(state);
    screenServer.setOutputSize(outW, outH);
    server::rfbScreenInit(state);
    state.isResolutionChange = 0;
    state.QualityValue = quality;
    for (int i = 0; i < viewers; ++i) {
        uint16_t port = 0;
        if (!readAll(fromViewer, &port, sizeof port)) return 1;
        server::connectReverseClient(state, "127.0.0.2", port);
    }
    char cmd = 0;
    while (readAll(fromViewer, &cmd, 1)) {
        if (cmd == 'Q') break;
        const Sample smp = serverSample(state);
        if (!writeAll(toViewer, &smp, sizeof smp)) break;
    }
    server::rfbCloseAllClients(state);
    for (int i = 0; i < 500 && server::rfbViewerThreadCount(state) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

// ---------------------------------------------------------------- viewer side

// Paints the Xvfb root window: a photo-like background, a textured sprite that
// moves, and a marker square whose colour tells one change from the next.
class Painter {
public:
    Painter(const std::string& display, bool scroll) : scroll_(scroll) {
        c_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen_->root;
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, root_, 0, nullptr);
        bg_ = makePixmap(kW, kH, [](int x, int y) {
            auto v = [&](double f, double p) {
                return uint32_t(128 + 100 * std::sin(x * f + y * f * 0.7 + p) + ((x * 7 + y * 13) % 11) - 5);
            };
            return v(0.011, 0) << 16 | v(0.017, 1) << 8 | v(0.013, 2);
        });
        sprite_ = makePixmap(kSpriteW, kSpriteH, [](int x, int y) {
            const bool check = ((x / 20) + (y / 20)) % 2;
            return check ? 0xE0E0F0u - uint32_t((x * 3 + y) % 40) : 0x203060u + uint32_t((x + y * 5) % 50);
        });
        if (scroll_) {
            // A page of text lines, headings and pictures, like a scrolled document.
            page_ = makePixmap(kW, kPageH, bench::pagePixel);
            xcb_copy_area(c_, page_, root_, gc_, 0, 0, 0, 0, kW, kH);
        } else {
            xcb_copy_area(c_, bg_, root_, gc_, 0, 0, 0, 0, kW, kH);
        }
        xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, kW - 8, kH - 8);
        setMarker(0);
        sync();
    }
    ~Painter() { xcb_disconnect(c_); }

    void setMarker(int n) {
        marker_ = n;
        const uint32_t rgb = kPalette[n % 8];
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{kMarkerX, kMarkerY, kMarkerSize, kMarkerSize};
        xcb_poly_fill_rectangle(c_, root_, gc_, 1, &r);
    }
    // One picture of the motion: the sprite at its next place.
    void step(int frame) {
        if (scroll_) {
            // The whole screen moves; the marker stays where it is.
            const int top = (frame * kScrollStep) % (kPageH - kH);
            xcb_copy_area(c_, page_, root_, gc_, 0, int16_t(top), 0, 0, kW, kH);
            setMarker(marker_);
            sync();
            return;
        }
        const int x = 140 + int((kW - kSpriteW - 160) * (0.5 + 0.5 * std::sin(frame * 0.05)));
        const int y = 140 + int((kH - kSpriteH - 160) * (0.5 + 0.5 * std::cos(frame * 0.037)));
        if (lastX_ >= 0) xcb_copy_area(c_, bg_, root_, gc_, lastX_, lastY_, lastX_, lastY_, kSpriteW, kSpriteH);
        xcb_copy_area(c_, sprite_, root_, gc_, 0, 0, x, y, kSpriteW, kSpriteH);
        lastX_ = x;
        lastY_ = y;
        sync();
    }
    // Returns once the server has carried out every request sent.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    template <typename F>
    xcb_pixmap_t makePixmap(int w, int h, F colour) {
        const xcb_pixmap_t p = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, p, root_, uint16_t(w), uint16_t(h));
        std::vector<uint32_t> rows(size_t(w) * 32);
        for (int y0 = 0; y0 < h; y0 += 32) {
            const int n = std::min(32, h - y0);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < w; ++x) rows[size_t(y) * w + x] = colour(x, y0 + y) & 0xFFFFFF;
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc_, uint16_t(w), uint16_t(n), 0, int16_t(y0), 0,
                          screen_->root_depth, uint32_t(size_t(w) * n * 4), reinterpret_cast<uint8_t*>(rows.data()));
        }
        return p;
    }

    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
    xcb_window_t root_;
    xcb_gcontext_t gc_;
    bool scroll_ = false;
    int marker_ = 0;
    xcb_pixmap_t bg_ = 0, sprite_ = 0, page_ = 0;
    int lastX_ = -1, lastY_ = -1;
};

// What the viewer has decoded so far.
struct Decoded {
    std::mutex m;
    std::condition_variable cv;
    int64_t updates = 0, repeats = 0;
    int64_t markerMissing = 0;  // decoded pictures without the marker painted last
    uint32_t marker = 0;
    Clock::time_point markerSince;  // when the marker colour was first decoded
    uint64_t lastHash = 0;
    bool failed = false;
    std::string why;
};

uint64_t frameHash(const gateway::RfbFramebuffer& fb) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < fb.height(); ++y)
        for (int x = 0; x < fb.width(); ++x) h = (h ^ fb.at(x, y)) * 1099511628211ull;
    return h;
}

bool near(uint32_t a, uint32_t b) {
    for (int s = 0; s <= 16; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 48) return false;
    return true;
}

struct Window {
    double seconds = 0, cpu = 0;
    int64_t serverUpdates = 0, bytes = 0, decoded = 0, repeats = 0, painted = -1;
    int64_t markerMissing = 0;
    double busiestThread = 0, nextThread = 0;  // CPU seconds of the two busiest server threads
    void add(const Window& o) {
        painted = (painted < 0 ? 0 : painted) + o.painted;
        seconds += o.seconds;
        cpu += o.cpu;
        serverUpdates += o.serverUpdates;
        bytes += o.bytes;
        decoded += o.decoded;
        repeats += o.repeats;
        markerMissing += o.markerMissing;
        busiestThread += o.busiestThread;
        nextThread += o.nextThread;
    }
};

class ViewerSide {
public:
    ViewerSide(int toServer, int fromServer) : toServer_(toServer), fromServer_(fromServer) {}

    Sample sample() {
        Sample s;
        const char c = 'S';
        if (!writeAll(toServer_, &c, 1) || !readAll(fromServer_, &s, sizeof s)) {
            std::fprintf(stderr, "server process gone\n");
            std::exit(1);
        }
        return s;
    }
    void quit() {
        const char c = 'Q';
        writeAll(toServer_, &c, 1);
    }

    // Reads and decodes updates until told to stop.
    void readLoop(gateway::RfbViewer& v, gateway::RfbFramebuffer& fb) {
        std::vector<gateway::RfbFramebuffer::Rect> rects;
        while (!stop_) {
            if (!fb.readUpdate(v, rects, 1000)) {
                if (fb.why() == "no update" && !v.closed()) continue;
                std::lock_guard<std::mutex> lock(d_.m);
                d_.failed = true;
                d_.why = fb.why();
                d_.cv.notify_all();
                return;
            }
            const auto now = Clock::now();
            const uint64_t h = frameHash(fb);
            const uint32_t marker = fb.at(kMarkerX + kMarkerSize / 2, kMarkerY + kMarkerSize / 2);
            std::lock_guard<std::mutex> lock(d_.m);
            ++d_.updates;
            // A picture that lacks the marker was read between two requests
            // of one painted picture: half painted, not a new picture.
            if (h == d_.lastHash)
                ++d_.repeats;
            else if (!near(marker, kPalette[marker_ % 8]))
                ++d_.markerMissing;
            d_.lastHash = h;
            if (!near(marker, d_.marker)) {
                d_.marker = marker;
                d_.markerSince = now;
            }
            d_.cv.notify_all();
        }
    }
    void stop() { stop_ = true; }

    // Measures `seconds` of the server while `during` runs on this thread.
    template <typename F>
    Window measure(double seconds, F during) {
        const Sample a = sample();
        int64_t u0, r0, m0;
        {
            std::lock_guard<std::mutex> lock(d_.m);
            u0 = d_.updates;
            r0 = d_.repeats;
            m0 = d_.markerMissing;
        }
        const auto t0 = Clock::now();
        const int64_t painted =
                during(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        const auto t1 = Clock::now();
        const Sample b = sample();
        Window w;
        w.seconds = std::chrono::duration<double>(t1 - t0).count();
        w.cpu = b.cpuSeconds - a.cpuSeconds;
        w.serverUpdates = b.updates - a.updates;
        w.bytes = b.bytes - a.bytes;
        w.painted = painted;
        std::vector<double> perThread;
        for (int i = 0; i < b.threads; ++i) {
            double before = 0;
            for (int k = 0; k < a.threads; ++k)
                if (a.tid[k] == b.tid[i]) before = a.threadCpu[k];
            perThread.push_back(b.threadCpu[i] - before);
        }
        std::sort(perThread.rbegin(), perThread.rend());
        if (perThread.size() > 0) w.busiestThread = perThread[0];
        if (perThread.size() > 1) w.nextThread = perThread[1];
        std::lock_guard<std::mutex> lock(d_.m);
        w.decoded = d_.updates - u0;
        w.repeats = d_.repeats - r0;
        w.markerMissing = d_.markerMissing - m0;
        return w;
    }

    // Changes the marker and returns the ms until its picture is decoded (-1: none within 10 s).
    double markerDelay(Painter& p) {
        const int n = ++marker_;
        const uint32_t want = kPalette[n % 8];
        p.setMarker(n);
        p.sync();
        const auto t0 = Clock::now();
        std::unique_lock<std::mutex> lock(d_.m);
        if (!d_.cv.wait_for(lock, std::chrono::seconds(10),
                            [&] { return d_.failed || (near(d_.marker, want) && d_.markerSince >= t0); }) ||
            d_.failed)
            return -1;
        return std::chrono::duration<double, std::milli>(d_.markerSince - t0).count();
    }
    // Waits until the marker of the last change has been decoded.
    bool waitMarkerShown() {
        const uint32_t want = kPalette[marker_ % 8];
        std::unique_lock<std::mutex> lock(d_.m);
        return d_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return d_.failed || near(d_.marker, want); }) &&
               !d_.failed;
    }
    std::string failure() {
        std::lock_guard<std::mutex> lock(d_.m);
        return d_.failed ? d_.why : "";
    }

private:
    int toServer_, fromServer_;
    Decoded d_;
    std::atomic<bool> stop_{false};
    std::atomic<int> marker_{0};  // the marker painted last (changed only between windows)
};

// markerShown: the frame is the screen, so the marker's place is known (a
// scaled frame has it elsewhere and half-painted pictures are not told apart).
void printWindow(const char* name, const Window& w, bool markerShown = true) {
    const double repeatShare = w.decoded ? double(w.repeats) / w.decoded : 0;
    const double halfShare = w.decoded && markerShown ? double(w.markerMissing) / w.decoded : 0;
    // Repeats and pictures shown half painted are not new pictures; at most
    // those painted count.
    double newPictures = double(w.serverUpdates) * (1 - repeatShare - halfShare);
    if (w.painted >= 0) newPictures = std::min(newPictures, double(w.painted));
    std::printf(
            "%-8s CPU %5.1f%% of a core | %6.1f updates/s (%.0f decoded/s at the viewer) | repeats %5.1f%% | "
            "half painted %5.1f%% | %8.1f KB/s | new pictures %6.1f/s, %6.1f per CPU-second | "
            "%5.2f ms CPU per update\n",
            name, 100 * w.cpu / w.seconds, w.serverUpdates / w.seconds, w.decoded / w.seconds, 100 * repeatShare,
            100 * halfShare, w.bytes / w.seconds / 1024, newPictures / w.seconds, w.cpu > 0 ? newPictures / w.cpu : 0.0,
            w.serverUpdates > 0 ? 1000 * w.cpu / w.serverUpdates : 0.0);
    // While moving, the busiest thread is the output thread (it encodes), the
    // next the capture thread. Thread times come in clock ticks: a window of
    // little CPU (a still screen) is not split.
    const double threads = w.busiestThread + w.nextThread;
    if (w.cpu >= 0.5 && threads > 0)
        std::printf("%-8s server threads: busiest %4.1f%%, next %4.1f%%, the others %4.1f%% of its CPU\n", "",
                    100 * w.busiestThread / w.cpu, 100 * w.nextThread / w.cpu,
                    std::max(0.0, 100 * (w.cpu - threads) / w.cpu));
}

void printDelays(const char* name, std::vector<double> d) {
    std::sort(d.begin(), d.end());
    const int lost = int(std::count(d.begin(), d.end(), -1.0));
    d.erase(std::remove(d.begin(), d.end(), -1.0), d.end());
    if (d.empty()) {
        std::printf("%-28s no picture decoded within 10 s (%d trials)\n", name, lost);
        return;
    }
    double sum = 0;
    for (double x : d) sum += x;
    std::printf("%-28s median %6.1f ms, mean %6.1f ms, min %6.1f, max %6.1f (%zu trials%s)\n", name, d[d.size() / 2],
                sum / d.size(), d.front(), d.back(), d.size(),
                lost ? (", " + std::to_string(lost) + " never decoded").c_str() : "");
}

// Decodes the updates of a further viewer until it closes or `stop` is set.
void decodeOnly(gateway::RfbViewer& v, gateway::RfbFramebuffer& fb, const std::atomic<bool>& stop) {
    std::vector<gateway::RfbFramebuffer::Rect> rects;
    while (!stop)
        if (!fb.readUpdate(v, rects, 1000) && (fb.why() != "no update" || v.closed())) return;
}

struct Options {
    double seconds = 5;
    int trials = 12;
    int quality = 100;
    bool scroll = false;
    int viewers = 1;
    int outW = kW, outH = kH;
    bool memory = false;
};

int runViewer(const std::string& display, int toServer, int fromServer, const Options& o) {
    const double seconds = o.seconds;
    const int trials = o.trials;
    std::vector<std::unique_ptr<gateway::RfbViewer>> viewers;
    for (int i = 0; i < o.viewers; ++i) {
        viewers.push_back(std::make_unique<gateway::RfbViewer>("127.0.0.2"));
        gateway::RfbViewer& v = *viewers.back();
        if (!v.ok()) return 1;
        // A viewer decodes at its own pace: what it has not taken waits in the socket.
        v.setMaxBacklog(256 * 1024);
        const uint16_t port = v.port();
        if (!writeAll(toServer, &port, sizeof port)) return 1;
    }
    Painter painter(display, o.scroll);
    std::vector<std::unique_ptr<gateway::RfbFramebuffer>> fbs;
    for (auto& v : viewers) {
        gateway::RfbViewer::ServerInit init;
        if (!v->accept() || !v->handshake(init) || init.width != o.outW || init.height != o.outH) {
            std::fprintf(stderr, "no viewer connection (size %dx%d)\n", init.width, init.height);
            return 1;
        }
        v->send(gateway::RfbViewer::setEncodings({7}));
        fbs.push_back(std::make_unique<gateway::RfbFramebuffer>(o.outW, o.outH));
    }
    gateway::RfbViewer& v = *viewers[0];
    gateway::RfbFramebuffer& fb = *fbs[0];
    ViewerSide side(toServer, fromServer);
    std::thread reader([&] { side.readLoop(v, fb); });
    std::atomic<bool> stopOthers{false};
    std::vector<std::thread> others;
    for (size_t i = 1; i < viewers.size(); ++i)
        others.emplace_back([&, i] { decodeOnly(*viewers[i], *fbs[i], stopOthers); });
    auto finish = [&] {
        side.stop();
        stopOthers = true;
        for (auto& x : viewers) x->close();
        reader.join();
        for (auto& t : others) t.join();
    };
    if (o.memory) {
        // The projector's frame need not match the screen: wait for any picture, then move.
        int frame = 0;
        const Window w = side.measure(seconds, [&](Clock::time_point end) {
            auto next = Clock::now();
            int64_t n = 0;
            while (next < end) {
                painter.step(frame++);
                ++n;
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
            return n;
        });
        const Sample s = side.sample();
        printWindow("moving", w, o.outW == kW && o.outH == kH);
        std::printf("server peak resident memory: %.1f MB (frame %dx%d, %.1f MB a frame)\n", s.maxRssKb / 1024.0,
                    o.outW, o.outH, double(o.outW) * o.outH * 4 / (1024 * 1024));
        const std::string why = side.failure();
        if (!why.empty()) std::printf("viewer stopped: %s\n", why.c_str());
        finish();
        side.quit();
        return why.empty() ? 0 : 1;
    }
    if (!side.waitMarkerShown()) {
        std::fprintf(stderr, "no first picture: %s\n", side.failure().c_str());
        finish();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Still screen.
    const Window still = side.measure(seconds, [](Clock::time_point end) {
        std::this_thread::sleep_until(end);
        return int64_t(-1);
    });
    std::vector<double> stillDelays;
    std::mt19937 rng(11);
    for (int i = 0; i < trials; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 250));
        stillDelays.push_back(side.markerDelay(painter));
        side.waitMarkerShown();
    }

    // Motion at 60 pictures a second, `seconds` at a time, each followed by one change.
    Window moving;
    std::vector<double> afterMotion;
    int frame = 0;
    int64_t painted = 0;
    for (int i = 0; i < std::max(3, trials / 3); ++i) {
        moving.add(side.measure(seconds, [&](Clock::time_point end) {
            auto next = Clock::now();
            int64_t n = 0;
            while (next < end) {
                painter.step(frame++);
                ++n;
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
            painted += n;
            return n;
        }));
        afterMotion.push_back(side.markerDelay(painter));
        side.waitMarkerShown();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::printf("pictures painted while moving: %.1f/s\n", painted / moving.seconds);
    printWindow("still", still);
    printWindow("moving", moving);
    printDelays("change -> decoded, still:", stillDelays);
    printDelays("change -> decoded, after motion:", afterMotion);
    const std::string why = side.failure();
    if (!why.empty()) std::printf("viewer stopped: %s\n", why.c_str());
    finish();
    side.quit();
    return why.empty() ? 0 : 1;
}

std::string firstLine(const char* path, const char* key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
    return "?";
}
std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds")
            o.seconds = std::atof(argv[i + 1]);
        else if (a == "--trials")
            o.trials = std::atoi(argv[i + 1]);
        else if (a == "--quality")
            o.quality = std::atoi(argv[i + 1]);
        else if (a == "--scene")
            o.scroll = std::string(argv[i + 1]) == "scroll";
        else if (a == "--viewers")
            o.viewers = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--output")
            std::sscanf(argv[i + 1], "%dx%d", &o.outW, &o.outH);
        else if (a == "--memory")
            o.memory = std::atoi(argv[i + 1]) != 0;
    }
    std::printf("machine: %ld cores, %s; load %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                firstLine("/proc/cpuinfo", "model name").c_str(), loadAverage().c_str());
    std::printf("screen %dx%d on Xvfb, frame %dx%d, scene %s, %d viewer(s), Tight JPEG quality %d, %.0f s windows\n",
                kW, kH, o.outW, o.outH, o.scroll ? "scroll" : "sprite", o.viewers, o.quality, o.seconds);
    std::fflush(stdout);
    int rc = 1, status = 0;
    {
        test::XServer x = test::XServer::xvfb(kW, kH);
        if (!x.ok()) {
            std::fprintf(stderr, "Xvfb: %s\n", x.error().c_str());
            return 1;
        }
        char tmpl[] = "/tmp/zev-screen-bench-XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        int up[2], down[2];  // viewer -> server, server -> viewer
        if (pipe(up) != 0 || pipe(down) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(up[0]);
            close(down[1]);
            const int rc = runViewer(x.display(), up[1], down[0], o);
            std::fflush(stdout);
            _exit(rc);
        }
        close(up[1]);
        close(down[0]);
        rc = runServer(x.display(), up[0], down[1], o.quality, o.viewers, o.outW, o.outH, dir);
        waitpid(child, &status, 0);
        std::printf("load at the end %s\n", loadAverage().c_str());
        std::system(("rm -rf " + dir).c_str());
    }  // the X server stops here
    // Viewer threads of the server may still hold the X connection: leave at once.
    std::fflush(stdout);
    _exit(rc != 0 ? rc : (WIFEXITED(status) ? WEXITSTATUS(status) : 1));
}
