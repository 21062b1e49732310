// The server's own sound messages (sound on 98, sound off 97, sound data 99)
// and the sound thread that writes them to the viewers, so that nobody who
// hands sound over waits for a viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Server/sound_buffer.h"

namespace zev::server {

class rfbClientRec;
struct ServerState;

inline constexpr uint8_t rfbSoundOff = 97;   // 'a'
inline constexpr uint8_t rfbSoundOn = 98;    // 'b'
inline constexpr uint8_t rfbSoundData = 99;  // 'c'
// Type, three bytes of padding, U32 length, U32 block count.
inline constexpr size_t kSoundDataHeaderSize = 12;

// The whole sound-data message of `buffer`: header, then the data.
std::vector<uint8_t> soundDataMessage(const SoundBuffer& buffer);

// Writes the one-byte sound-on (98) or sound-off (97) message to a viewer in
// the normal state, after the update in flight. 1 written; 0 when it was not
// (viewer closed or not in the normal state, the update in flight took too
// long, or the write failed: then the viewer is closed, as its stream is
// broken).
int rfbEnableSound(rfbClientRec* viewer, uint8_t messageType);
// Writes the sound-data message of `buffer` likewise; 1 written, 0 not.
int sendSoundUpdateBuf(rfbClientRec* viewer, const SoundBuffer& buffer);

// One walk of the server's viewers (on the caller's thread): On sends 98 to
// each open viewer in the normal state whose soundOn is clear and sets it;
// Data sends `buffer` to each viewer whose soundOn is set; Off clears soundOn
// and sends 97 to each viewer whose soundOn was set.
void sendDataToClient(ServerState& s, SoundMessage type, const SoundBuffer* buffer);

// The sound thread of a server: walks its viewers for the messages queued
// here, in order. Data waiting for a slow viewer is bounded to the server's
// soundQueueMs of sound (the oldest is dropped and counted in the log); On
// and Off are never dropped. The thread starts with the first message and is
// joined by stop() or the destructor.
class SoundSender {
public:
    explicit SoundSender(ServerState& server);
    ~SoundSender();
    SoundSender(const SoundSender&) = delete;
    SoundSender& operator=(const SoundSender&) = delete;

    void queue(SoundMessage type, SoundBuffer buffer);
    // Waits up to timeoutMs until every queued message has been walked.
    bool waitSent(int timeoutMs);
    // Data blocks dropped so far for slow viewers.
    uint64_t blocksDropped() const;
    // Ends the thread (the next queued message starts it again).
    void stop();

private:
    struct Queue;
    std::unique_ptr<Queue> q_;
};

}  // namespace zev::server
