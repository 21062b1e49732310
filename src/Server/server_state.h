// The screen server's own state: the values the whole server shares (its
// settings, the output frame and its geometry mutex, pause and blank, the
// flags the viewer, output and capture threads share) as members of one
// ScreenServer's state, under the names the protocol code has always used.
// Each server owns one; its parts are handed it, or reach it through a
// viewer's record. Nothing outside src/Server does.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/capture_side.h"
#include "Server/cursor_overlay.h"
#include "Server/display_mode.h"
#include "Server/encoder.h"
#include "Server/geometry.h"
#include "Server/pixel_format.h"
#include "Server/rfb_log.h"
#include "Server/server_settings.h"
#include "Server/update_fanout.h"
#include "Server/viewer_stats.h"
#include "platform/server_services.h"

namespace zev::platform {
class CursorSource;
class ScreenDamage;
class ScreenReader;
class DisplayModes;
}  // namespace zev::platform

namespace zev::server {

class rfbClientRec;

// Width, row length in bytes, height, depth and bits per pixel of a frame.
struct ScreenGeometry {
    int width = 0;
    int paddedWidthInBytes = 0;
    int height = 0;
    int depth = 0;
    int bitsPerPixel = 0;
};

struct ViewerList;

// A walk over the viewer list (rfb_client.h).
struct rfbClientIterator {
    ViewerList* list = nullptr;  // the list walked (locked during the walk)
    size_t left = 0;             // records not yet walked (the walk goes newest first)
};

// The viewer list, its runs and the one update in flight (rfb_client.cpp).
struct ViewerList {
    enum class RunState { Idle, Running, Ending };
    std::mutex rfbClientListMutex;
    std::condition_variable listChanged;  // a record left the list, or a run ended
    // The viewer records, oldest first. The list owns them together with the
    // input thread serving each and any update being written to it: a record
    // goes when the last of these lets it go.
    std::vector<std::shared_ptr<rfbClientRec>> rfbClientList;
    RunState runState = RunState::Idle;
    unsigned awaitingTeardown = 0;                   // arriving viewers held until the run has ended
    unsigned closeAllCount = 0;                      // rfbCloseAllClients calls so far
    std::map<std::string, unsigned> closeByIpCount;  // rfbCloseClientByIp calls so far, by address
    rfbClientIterator rfbClientIteratorInstance;
    // The one update in flight, its buffer and the viewers it goes to.
    UpdateFanout fanout;

    // True when the list is not empty (a momentary answer).
    bool anyViewer() {
        std::lock_guard<std::mutex> lock(rfbClientListMutex);
        return !rfbClientList.empty();
    }
};

// A run thread's body, given the first viewer's record (viewer_threads.h).
using RunThreadBody = std::function<void(rfbClientRec* first)>;

// What the run threads wait on and the bodies they run (viewer_threads.cpp).
struct RunThreads {
    std::mutex runMutex;
    std::condition_variable runSignal;
    std::mutex bodiesMutex;
    RunThreadBody outputBody, captureBody;
    std::atomic<int> capturesEnded{0};  // runs whose capture side tore the first viewer down
};

// The server thread and the reverse connections' threads (server_main.cpp).
struct ServerThreads {
    std::once_flag setupOnce;
    std::mutex loopMutex;
    std::condition_variable loopWake;
    std::thread serverThread;
    // The connect-and-serve thread of each reverse connection, kept until it
    // is joined: finished ones by the next connect, the rest at the stop.
    struct ViewerThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex viewerThreadsMutex;
    std::vector<ViewerThread> viewerThreadList;
    // Viewer threads finished so far, told to those waiting for them to end.
    std::mutex finishedMutex;
    std::condition_variable finishedCv;
    unsigned long long finished = 0;
};

// The installed encoders by encoding number (output_thread.cpp).
struct EncoderTable {
    struct EncoderEntry {
        EncoderFactory make;
        uint64_t generation = 0;  // changes with every install, so records remake theirs
    };
    std::mutex encodersMutex;
    std::array<EncoderEntry, ViewerStats::kEncodings> encoders;
    uint64_t encoderGeneration = 0;
    std::array<std::atomic<bool>, ViewerStats::kEncodings> fallbackLogged{};
};

// The sleep and dimming settings the server took over (power_management.cpp).
struct PowerState {
    std::mutex dimming_mutex;
    bool initialized = false;
    bool sleep_time_saved = false;
};

// Key codes by X key symbol and X key symbols by key code, filled once at
// set-up (keyboard.cpp).
struct KeyTables {
    std::array<uint16_t, 65536> keyTable{};
    std::array<uint32_t, 128> xKeyForCode{};
};

struct ServerState {
    explicit ServerState(platform::ServerServices given = {}, ServerSettings taken = ServerSettings(zev::settings()))
        : services(std::move(given)), settings(std::move(taken)) {}

    // The desktop services the server was built with; fixed for its life.
    const platform::ServerServices services;
    // Where the server and its viewers log: the sink it was given, else the
    // process's log file.
    LogSink& log{services.log ? *services.log : processLog()};
    // The settings it was built with; fixed for its life.
    const ServerSettings settings;
    // The update trace, opened at set-up; only the output thread writes to it.
    UpdateTrace sjclog{settings.traceFile, settings.traceMaxBytes};
    // Held around every use of the capture services: their X11 backends serve
    // one thread at a time, and the capture thread, the desktop snapshot and
    // the session's window list share them.
    std::mutex servicesMutex;

    // Settings fixed at server set-up, before any viewer exists.
    int rfbPort = 0;
    int rfbProtocolMajorVersion = 3;
    int rfbProtocolMinorVersion = 8;
    int rfbMaxLoginAttempts = 0;
    int rfbMaxBitDepth = 32;
    int allowNoAuth = 1;
    int rfbDisableScreenSaver = 1;
    int rfbInhibitEvents = 0;
    int rfbNoSleep = 1;
    int rfbNoDimming = 0;
    int rfbSwapButtons = 1;
    int rfbDisableRemote = 0;
    int rfbDisableRichClipboards = 0;
    char littleEndian = 1;
    std::atomic<bool> keepRunning{true};

    // Name sent in ServerInit; cut to 128 characters by the first ServerInit.
    // Guarded by desktopNameMutex once viewers run.
    std::string desktopName;
    std::mutex desktopNameMutex;

    // The output frame size the session asks for (projector size, or half of
    // it in a quarter) and the flag that it changed.
    std::atomic<int> output_width{1024};
    std::atomic<int> output_height{768};
    std::atomic<int> isResolutionChange{0};

    // The geometry mutex: held for the whole of a geometry change, and while
    // ServerInit is written; first in the server's lock order.
    std::mutex resolutionMutex;
    // The frame offered to viewers and the captured area; written under resolutionMutex.
    ScreenGeometry rfbScreen;
    ScreenGeometry rfbCurrentScreen;
    // The server's pixel format: 32 bits per pixel, depth 24, BGRX in memory.
    PixelFormat rfbServerFormat;
    // The frame size the viewers have been told (ServerInit, NewFBSize) and
    // the published rebuild it belongs to: rfbScreen's, once the output side
    // has announced the capture thread's last rebuild. Written under resolutionMutex.
    int announcedWidth = 0, announcedHeight = 0;
    std::atomic<uint64_t> announcedSizeSerial{0};

    // ServerInit messages sent so far (a viewer entered the normal state).
    std::atomic<int> serverInitCount{0};
    // Set by the capture thread after its first frame, cleared at its teardown.
    std::atomic<bool> startOutput{false};
    // Stop request for the capture thread; cleared by it once it has torn down.
    std::atomic<bool> stopCheckChangeRgn{false};

    // Frozen picture / black picture (blank wins when both are set). They
    // apply to the frames sent to viewers only, never to a desktop snapshot.
    // Held here only: the session sets them, the capture thread reads them.
    std::atomic<bool> isPause{false};
    std::atomic<bool> isBlank{false};
    // Seconds since the epoch stamped when a present, split or resolution
    // button is pressed: nothing is captured during that second.
    std::atomic<long> present_time{0};
    // Set on a display change while area capture is on; cleared by a rebuild.
    std::atomic<int> isChangeScreenParameters{0};
    // Held by a geometry rebuild for its whole length, after the geometry
    // mutex. The pixel source only tries it: a rebuild waits for the update
    // being encoded, so the encoder must never wait for the rebuild. Brief
    // readers of the geometry (ServerInit, sizes) do not take it, so they
    // never make the encoder skip a frame.
    std::mutex myReadPixelMutex;

    // JPEG quality of the Tight encoder: 100 presenting, 55 video, or the
    // custom slider's value times 5. Read once per update by the output thread.
    std::atomic<int> QualityValue{100};
    // The viewer that holds the pointer while one of its buttons is down.
    std::atomic<rfbClientRec*> pointerClient{nullptr};
    // The wheel distance last used (only the last value).
    std::atomic<int> mouseWheelDistance{0};

    // BitsPerPixel_8 and noModeForSize (display_mode.h).
    DisplayFlags displayFlags;

    KeyTables keys;
    PowerState power;
    CaptureLoop capture;
    EncoderTable encoderTable;
    ViewerList viewers;
    RunThreads runThreads;
    ServerThreads serverThreads;
};

// Builds the geometry (captured area, output frame, scale, server format)
// under the geometry mutex, outside a run (nobody to tell of a new size: the
// next ServerInit carries it); see screen_geometry.h. False when it is unusable.
bool rfbScreenInit(ServerState& s);
// No viewer is left to tell of a new size: the next ServerInit carries
// rfbScreen's. Takes the geometry mutex.
void rfbSizeAnnouncedToAll(ServerState& s);
// Width and height of rfbScreen, read under the geometry mutex.
void rfbScreenSize(ServerState& s, int& width, int& height);

}  // namespace zev::server
