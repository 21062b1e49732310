// The viewer record: one viewer connection's socket, protocol state, pixel
// format, pending region, update buffer, encoders and statistics, shared by
// the threads that serve it (rfb_client.h keeps the list of them).
#pragma once

#include <pixman.h>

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

class rfbClientRec;
struct ServerState;

// Fetches a rectangle of the frame it is handed in the viewer's format into
// dst (set by the pixel source; null while the viewer's format is not
// usable). False when the pixels could not be delivered (dst black, or
// untouched without a viewer).
using PixelReader = bool (*)(rfbClientRec* viewer, const ImageView& frame, uint8_t* dst, int x, int y, int width,
                             int height);

class rfbClientRec {
public:
    // The server this viewer is connected to, its settings and its log.
    ServerState& server;
    const ServerSettings& settings;
    platform::LogSink& log;

    std::string viewerAddress;
    std::atomic<int> viewerMajorVersion{0}, viewerMinorVersion{0};

    // Has received a framebuffer update encoded on the run's shared streams;
    // read and set by the output thread only.
    bool joinedStreams = false;
    // Has received an update of the whole frame; read and set by the output thread only.
    bool hadWholePicture = false;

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

    // The connection (rfb_socket.cpp). Writers take turns: one whole message
    // at a time, and while an update is in flight only its pieces; no lock is
    // held during a network write, so a wait for a turn that has a deadline
    // ends at it even while a stalled write goes on.
    using Deadline = std::chrono::steady_clock::time_point;

    // Takes the connected socket; the record closes it when it goes.
    void attach(int socket);
    // False once the connection is shut down.
    bool isOpen() const { return viewerSocket.load() >= 0; }
    // The connection's descriptor: stays valid (never reused) while the
    // record lives, even once shut down; -1 before attach.
    int socket() const { return fd; }
    // Marks the viewer closed and shuts its connection down, so that its
    // input thread wakes and every writer waiting for a turn gives up; never
    // waits for a write. Closed already: nothing.
    void shutDown();

    // Writes one whole message once no other message and no update is being
    // written: 1 written (or the viewer closed), -1 failed (errno).
    int writeMessage(const void* data, size_t length);
    enum class Written { Whole, Closed, TimedOut, Failed };
    // The same, giving up when the turn has not come by `deadline`
    // (TimedOut: nothing written). Failed: a part may have gone out (errno).
    Written writeMessageBy(const void* data, size_t length, Deadline deadline);
    // Writes a message when both its turn and all its bytes come by
    // `deadline`; true when every byte went out. Otherwise a part of it may
    // have gone out, and the caller closes the viewer.
    bool writeWholeBy(const void* data, size_t length, Deadline deadline);

    // Puts the viewer in an update: other writers wait until endUpdate.
    void beginUpdate();
    // True between beginUpdate and endUpdate (a viewer whose piece could not
    // be written leaves its update early).
    bool inUpdate() const;
    // Writes one piece of the update in flight, after any message being
    // written. A failed write shuts the viewer down; a closed viewer leaves
    // the update (others may write again). 1 written or closed, -1 failed (errno).
    int writeUpdatePiece(const void* data, size_t length);
    // Ends the viewer's update: other writers take their turns again.
    void endUpdate();

private:
    // Waits for a turn to write (an update's piece waits only for a message
    // being written); bounded: until `deadline`. False when the viewer
    // closed or the deadline passed first.
    bool takeTurn(bool updatePiece, bool bounded, Deadline deadline);
    void giveTurn();

    // Socket of the connection; -1 once closed (rfbCloseClient). The
    // descriptor itself (fd) stays open until teardown, so that no other
    // thread ever writes to a reused descriptor.
    std::atomic<int> viewerSocket{-1};
    int fd = -1;
    // Guards writing and updating; held only to change them, never during a
    // write. writeIdle is signalled when either clears or the viewer closes.
    mutable std::mutex writeLock;
    std::condition_variable writeIdle;
    bool writing = false;
    bool updating = false;
};

}  // namespace zev::server
