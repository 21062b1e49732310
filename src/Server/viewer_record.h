// The viewer record: one viewer connection's socket, protocol state, pixel
// format, pending region, update buffer, encoders and statistics, shared by
// the threads that serve it (rfb_client.h keeps the list of them).
#pragma once

#include <pixman.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Server/encoder.h"
#include "Server/pixel_format.h"
#include "Server/pixel_translate.h"
#include "Server/server_settings.h"
#include "Server/viewer_stats.h"
#include "platform/log_sink.h"

namespace zev::server {

struct rfbClientRec;
struct ServerState;

// Fetches a rectangle of the frame it is handed in the viewer's format into
// dst (set by the pixel source; null while the viewer's format is not
// usable). False when the pixels could not be delivered (dst black, or
// untouched without a viewer).
using PixelReader = bool (*)(rfbClientRec* viewer, const ImageView& frame, uint8_t* dst, int x, int y, int width,
                             int height);

struct rfbClientRec {
    // The server this viewer is connected to, its settings and its log.
    ServerState& server;
    const ServerSettings& settings;
    platform::LogSink& log;

    // Socket of the connection; -1 once closed (rfbCloseClient). The
    // descriptor itself (fd) stays open until teardown, so that no other
    // thread ever writes to a reused descriptor.
    std::atomic<int> viewerSocket{-1};
    int fd = -1;
    std::string viewerAddress;
    std::atomic<int> viewerMajorVersion{0}, viewerMinorVersion{0};

    // Held while one whole message is written to this viewer; an update in
    // flight (inUpdate) keeps other writers waiting on writeIdle until it has
    // gone out whole.
    std::mutex writeLock;
    std::condition_variable writeIdle;
    std::atomic<bool> inUpdate{false};
    // Has received a framebuffer update encoded on the run's shared streams;
    // read and set by the output thread only.
    bool joinedStreams = false;
    // Has received an update of the whole frame; read and set by the output thread only.
    bool hadWholePicture = false;
    // Held while the record is unlinked at teardown (after the list mutex).
    std::mutex closeLock;

    // 0 version expected, 1 security type, 3 ClientInit, 4 normal messages.
    std::atomic<int> protocolState{0};
    // The viewer whose record entered an empty list: the run's encoder state.
    bool isFirst = false;

    // Guards pendingRegion, chosenEncoding and viewerFormat; the first
    // viewer's is held while an update is built for the run.
    std::mutex updateLock;
    std::condition_variable_any updateSignal;
    pixman_region16_t pendingRegion;

    PixelReader pixelReader = nullptr;
    PixelFormat viewerFormat;
    // How the pixel source turns server-format pixels into viewerFormat.
    PixelTranslation translation;

    // The scale the viewer last asked for (answered, never applied).
    int scaleFactor = 1;

    ViewerStats stats;

    // This record's encoders (with their state), by encoding number, made on
    // first use; `generation` tells a record that the installed one changed.
    struct OwnEncoder {
        std::unique_ptr<Encoder> encoder;
        uint64_t generation = 0;
    };
    OwnEncoder encoders[ViewerStats::kEncodings];

    int wantsLastRect = 0;
    int wantsXCursor = 0;
    int wantsCursorShape = 0;
    int wantsCursorPos = 0;
    int wantsSizeChange = 1;
    int isReverse = 0;
    int chosenEncoding = 0;
    int remoteInputOff = 0;
    int buttonsSwapped = 1;
    int immediateWanted = 0;
    int richPasteboardWanted = 0;
    int pasteboardState = 0;
    int cursorSeedSent = 0;
    float pointerX = 0, pointerY = 0;

    // Keys (X key symbols) and X buttons (bit n = button n) this viewer holds
    // down; released when it goes. Written by its input thread only.
    std::set<uint32_t> pressedKeys;
    unsigned pressedButtons = 0;

    // 1 once it has been sent sound-on, 0 again once sent sound-off (sound thread).
    std::atomic<int> soundOn{0};
    std::atomic<bool> soundDataLogged{false};

    explicit rfbClientRec(ServerState& owner);
    // Closes the record's descriptor.
    ~rfbClientRec();
    rfbClientRec(const rfbClientRec&) = delete;
    rfbClientRec& operator=(const rfbClientRec&) = delete;
};

// Marks the viewer closed and shuts its connection down so that its input
// thread wakes; takes no lock. Closed already: nothing.
inline void rfbShutdownViewer(rfbClientRec* viewer) {
    const int fd = viewer->viewerSocket.exchange(-1);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    viewer->writeIdle.notify_all();
}

}  // namespace zev::server
