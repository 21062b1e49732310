// The viewer list with its first-viewer rule, closing
// viewers, and writing whole messages and updates to them.
//
// Lock order: the geometry mutex, the first viewer's updateLock, the update
// channel (rfbBeginUpdate to rfbEndUpdate, and a growth of its buffer), the list mutex, a viewer's
// writeLock. Neither the list mutex nor a writeLock is held during a network
// write (a viewer's writers take turns under its writeLock, viewer_record.h),
// and closing a viewer waits for no write, so a stalled gateway blocks only
// the update being written to it (for at most the server's viewerMaxWaitMs
// without progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Server/server_state.h"
#include "Server/update_fanout.h"
#include "Server/viewer_record.h"

namespace zev::server {

// Empty list (server set-up).
void rfbClientListInit(ServerState& s);
// Locks the list and returns the walk's start (server_state.h); pair with rfbReleaseClientIterator.
rfbClientIterator* rfbGetClientIterator(ServerState& s);
// The record the iterator is on, moving it on; null at the end.
rfbClientRec* rfbClientIteratorNext(rfbClientIterator* it);
// Unlocks the list.
void rfbReleaseClientIterator(rfbClientIterator* it);
// The records now in the list, newest first, each kept while the caller holds it
// (for walks that write to viewers without holding the list).
std::vector<std::shared_ptr<rfbClientRec>> rfbClientSnapshot(ServerState& s);
// True when the list is not empty (a momentary answer).
bool rfbClientsConnected(ServerState& s);
// Number of records in the list.
int rfbClientCount(ServerState& s);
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
std::shared_ptr<rfbClientRec> rfbNewClient(ServerState& s, int socket);
// Connects to the viewer at host:port (rfbConnectToViewer) and creates its
// record (which writes the greeting). Null when no viewer could be made.
std::shared_ptr<rfbClientRec> rfbReverseConnection(ServerState& s, const std::string& host, int port);
// Unlinks the record and releases its held input. The record itself goes
// when its last owner (the input thread, an update in flight) lets it go.
void rfbClientConnectionGone(rfbClientRec* viewer);

// Closes the viewer: marks it closed and shuts the connection down so its
// input thread wakes; never waits for a lock. Null or closed: nothing.
void rfbCloseClient(rfbClientRec* viewer);
// Closes every viewer, and every reverse connection asked for before this
// call that is not listed yet (it closes as soon as it is).
void rfbCloseAllClients(ServerState& s);
// How many times rfbCloseAllClients ran: a connection asked for at one count
// that is listed at another was closed meanwhile.
unsigned rfbCloseAllCount(ServerState& s);
// Closes every viewer whose address is exactly `address`, and every reverse
// connection to it asked for before this call that is not listed yet.
void rfbCloseClientByIp(ServerState& s, const std::string& address);
// How many closes so far cover a viewer at `address` (every viewer's and
// this address's): a connection asked for at one count and listed at
// another was closed meanwhile.
unsigned rfbCloseCount(ServerState& s, const std::string& address);

// First viewer's input thread: waits until it is alone in the list and
// marks the run as ending (new viewers then wait for its teardown).
void rfbWaitAloneAndEndRun(rfbClientRec* first);
// True while a run is ending (its first viewer's record not yet torn down).
bool rfbRunEnding(ServerState& s);
// How many arriving viewers wait, before their greeting, for an ending run's teardown.
unsigned rfbViewersAwaitingTeardown(ServerState& s);

// Writes `length` bytes, whole and under each viewer's write lock (after any
// update in flight), to every open viewer. A viewer not written by
// `deadline` (its update in flight or its own write held up) is given up
// on, possibly with a part of the bytes sent: callers close the viewers
// next. Returns the number of viewers that received every byte.
int rfbWriteToAllClients(ServerState& s, const void* data, size_t length,
                         std::chrono::steady_clock::time_point deadline);

// Writes one whole message that is not part of an update to `viewer`, under
// its write lock, after any update in flight. 1 written, -1 failed (errno).
int rfbWriteMessage(rfbClientRec* viewer, const void* data, size_t length);

// The update fan-out of the server (update_fanout.h): the one update in
// flight, the buffer it is built in, and the viewers it goes to.
UpdateFanout& rfbUpdateFanout(ServerState& s);
// Starts an update in the fan-out's buffer: every open viewer in state 4
// will receive all of its pieces, and nothing else until rfbEndUpdate.
void rfbBeginUpdate(ServerState& s);
// Writes the fan-out's buffer to the viewers of the update in flight and
// empties it (nothing when this thread began no update). A viewer whose
// write fails is closed. Returns 1.
int rfbSendUpdateBuf(ServerState& s);
// The viewers the update in flight goes to (between rfbBeginUpdate and
// rfbEndUpdate, on the thread that began it).
std::vector<rfbClientRec*> rfbUpdateViewers(ServerState& s);
// Narrows the update in flight to one of its viewers (null: all of them
// again): rfbSendUpdateBuf writes only to it and rfbAbandonUpdate closes only
// it. For updates encoded for each viewer on its own.
void rfbUpdateOnly(ServerState& s, rfbClientRec* viewer);
// Ends the update in flight: its viewers take other messages again.
void rfbEndUpdate(ServerState& s);
// Drops the rest of the update in flight (an encoder failed): a viewer that
// already received a piece of it would misread whatever follows, so every
// such viewer is closed; when nothing went out yet, nobody is. Empties the
// buffer; rfbEndUpdate still follows.
void rfbAbandonUpdate(ServerState& s);

// Waits until the updates written so far have left every viewer past its
// handshake for the network (WaitSent, at most timeoutMs each). Takes no lock
// while it waits.
void rfbWaitUpdatesSent(ServerState& s, int timeoutMs);

// Grows the fan-out's update buffer to rfbUpdateBufferBytes(width, height)
// (never shrinks it): one buffer serves every viewer. False when there is no
// memory.
bool rfbReserveUpdateBuffer(ServerState& s, int width, int height);

// Replaces the pending region by the box (0, 0, width, height). Caller holds updateLock.
void rfbSetPendingRegion(rfbClientRec* viewer, int width, int height);

}  // namespace zev::server
