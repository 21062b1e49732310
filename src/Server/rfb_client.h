// The viewer record, the viewer list with its first-viewer rule, closing
// viewers, and writing whole messages and updates to them.
//
// Lock order: the geometry mutex, the first viewer's updateLock, the update
// channel (rfbBeginUpdate to rfbEndUpdate), the list mutex, a viewer's
// writeLock, its closeLock. The list mutex is never held during a network
// write, and closing a viewer takes no lock at all, so a stalled gateway
// blocks only the update being written to it (for at most
// settings().viewerMaxWaitMs without progress).
#pragma once

#include <pixman.h>
#include <zlib.h>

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
#include "Server/rfb_log.h"
#include "Server/server_state.h"

namespace zev::server {

struct rfbClientRec;

// Fetches a rectangle of the published frame in the viewer's format into dst
// (set by the pixel source; null until then). False when the pixels could not
// be delivered (dst black, or untouched during a geometry change).
using PixelReader = bool (*)(rfbClientRec* viewer, uint8_t* dst, int x, int y, int width, int height);

struct rfbClientRec {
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

    int correPieceWidth = 48, correPieceHeight = 48;

    // Guards pendingRegion, chosenEncoding, viewerFormat and the building of
    // an update in updateBuffer.
    std::mutex updateLock;
    std::condition_variable_any updateSignal;
    pixman_region16_t pendingRegion;

    PixelReader pixelReader = nullptr;
    std::vector<uint8_t> pixelTables;
    PixelFormat viewerFormat;
    // How the pixel source turns server-format pixels into viewerFormat.
    PixelTranslation translation;

    int scaleFactor = 1;
    uint8_t* scaleFrame = nullptr;  // null: the display frame
    std::vector<uint8_t> ownScaleFrame;
    int scaleRowBytes = 0;

    ViewerStats stats;

    struct TightStream {
        z_stream stream{};
        int active = 0;
        int level = 0;
    } tightStreams[4];
    int tightLevelIndex = 5;
    int packTo24Bits = 0;
    std::vector<uint8_t> tightInputBuffer, tightOutputBuffer;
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

    // Where one FramebufferUpdate is built; updateCapacity == updateBuffer.size().
    std::vector<uint8_t> updateBuffer;
    int updateCapacity = 0;
    int updateFill = 0;

    std::vector<uint8_t> rowBuffer;
    // 1 once it has been sent sound-on, 0 again once sent sound-off (sound thread).
    std::atomic<int> soundOn{0};
    std::atomic<bool> soundDataLogged{false};

    rfbClientRec();
    // Ends the record's streams and closes its descriptor.
    ~rfbClientRec();
    rfbClientRec(const rfbClientRec&) = delete;
    rfbClientRec& operator=(const rfbClientRec&) = delete;
};

// Empty list (server set-up).
void rfbClientListInit();
// Locks the list and returns the walk's start (server_state.h); pair with rfbReleaseClientIterator.
rfbClientIterator* rfbGetClientIterator();
// The record the iterator is on, moving it on; null at the end.
rfbClientRec* rfbClientIteratorNext(rfbClientIterator* it);
// Unlocks the list.
void rfbReleaseClientIterator(rfbClientIterator* it);
// The records now in the list, newest first, each kept while the caller holds it
// (for walks that write to viewers without holding the list).
std::vector<std::shared_ptr<rfbClientRec>> rfbClientSnapshot();
// True when the list is not empty (a momentary answer).
bool rfbClientsConnected();
// Number of records in the list.
int rfbClientCount();
// True when a record other than `viewer` is in the list.
bool rfbOtherViewersPresent(rfbClientRec* viewer);
// The run's output thread asks whether it goes on: true while the first
// viewer is open or another viewer is listed. Otherwise the run is marked as
// ending in the same step, so a viewer arriving now waits for the next run
// instead of joining one that nobody serves any more.
bool rfbRunContinues(rfbClientRec* first);

// Creates and links the record for a connected socket (deciding under the
// list mutex whether it is the first viewer of a new run; waits for a run
// that is ending) and writes the greeting. The list and the caller share the
// record. Null on failure (socket closed).
std::shared_ptr<rfbClientRec> rfbNewClient(int socket);
// Unlinks the record and releases its held input. The record itself goes
// when its last owner (the input thread, an update in flight) lets it go.
void rfbClientConnectionGone(rfbClientRec* viewer);

// Closes the viewer: marks it closed and shuts the connection down so its
// input thread wakes; never waits for a lock. Null or closed: nothing.
void rfbCloseClient(rfbClientRec* viewer);
// Closes every viewer, and every reverse connection asked for before this
// call that is not listed yet (it closes as soon as it is).
void rfbCloseAllClients();
// How many times rfbCloseAllClients ran: a connection asked for at one count
// that is listed at another was closed meanwhile.
unsigned rfbCloseAllCount();
// Closes every viewer whose address is exactly `address`, and every reverse
// connection to it asked for before this call that is not listed yet.
void rfbCloseClientByIp(const std::string& address);
// How many closes so far cover a viewer at `address` (every viewer's and
// this address's): a connection asked for at one count and listed at
// another was closed meanwhile.
unsigned rfbCloseCount(const std::string& address);

// First viewer's input thread: waits until it is alone in the list and
// marks the run as ending (new viewers then wait for its teardown).
void rfbWaitAloneAndEndRun(rfbClientRec* first);
// True while a run is ending (its first viewer's record not yet torn down).
bool rfbRunEnding();

// Writes `length` bytes, whole and under each viewer's write lock (after any
// update in flight), to every open viewer. A viewer not written by
// `deadline` (its update in flight or its own write held up) is given up
// on, possibly with a part of the bytes sent: callers close the viewers
// next. Returns the number of viewers that received every byte.
int rfbWriteToAllClients(const void* data, size_t length, std::chrono::steady_clock::time_point deadline);

// Writes one whole message that is not part of an update to `viewer`, under
// its write lock, after any update in flight. 1 written, -1 failed (errno).
int rfbWriteMessage(rfbClientRec* viewer, const void* data, size_t length);

// Starts an update built in `builder`'s buffer: every open viewer in state 4
// will receive all of its pieces, and nothing else until rfbEndUpdate.
void rfbBeginUpdate(rfbClientRec* builder);
// Writes builder's buffer (updateFill bytes) to the viewers of the update in
// flight (one whole message when no update was begun) and empties it. A
// viewer whose write fails is closed. Returns 1.
int rfbSendUpdateBuf(rfbClientRec* builder);
// The viewers the update in flight goes to (between rfbBeginUpdate and
// rfbEndUpdate, on the thread that began it).
std::vector<rfbClientRec*> rfbUpdateViewers();
// Narrows the update in flight to one of its viewers (null: all of them
// again): rfbSendUpdateBuf writes only to it and rfbAbandonUpdate closes only
// it. For updates encoded for each viewer on its own.
void rfbUpdateOnly(rfbClientRec* viewer);
// Ends the update in flight: its viewers take other messages again.
void rfbEndUpdate(rfbClientRec* builder);
// Drops the rest of the update in flight (an encoder failed): a viewer that
// already received a piece of it would misread whatever follows, so every
// such viewer is closed; when nothing went out yet, nobody is. Empties the
// buffer; rfbEndUpdate still follows.
void rfbAbandonUpdate(rfbClientRec* builder);

// Waits until the updates written so far have left every viewer past its
// handshake for the network (WaitSent, at most timeoutMs each). Takes no lock
// while it waits.
void rfbWaitUpdatesSent(int timeoutMs);

// Room an update buffer keeps beyond its pixels: the update's 4-byte header
// and a few 12-byte rectangle headers (NewFBSize, LastRect), so that even a
// 1x1 frame's buffer holds a whole size-change message.
constexpr size_t kUpdateHeaderRoom = 4 + 4 * 12;
// Bytes of the update buffer of a width x height frame (32-bit pixels).
size_t rfbUpdateBufferBytes(int width, int height);
// Grows the viewer's update buffer to rfbUpdateBufferBytes(width, height)
// (never shrinks it). False when there is no memory. Caller holds updateLock.
bool rfbReserveUpdateBuffer(rfbClientRec* viewer, int width, int height);
// True when `bytes` more fit in the viewer's update buffer.
inline bool rfbUpdateRoom(const rfbClientRec* viewer, int bytes) {
    return bytes >= 0 && viewer->updateFill >= 0 && viewer->updateCapacity - viewer->updateFill >= bytes;
}

// Replaces the pending region by the box (0, 0, width, height). Caller holds updateLock.
void rfbSetPendingRegion(rfbClientRec* viewer, int width, int height);

}  // namespace zev::server
