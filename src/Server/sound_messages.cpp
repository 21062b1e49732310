#include "Server/sound_messages.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/wire.h"
#include "platform/audio_capture.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

// Writes one whole sound message to the viewer: under its write lock and
// after the update in flight (so never between an update's pieces), waiting
// for that update no longer than a write may wait. 1 written, 0 not.
int writeSoundMessage(rfbClientRec* cl, const uint8_t* data, size_t length) {
    if (!cl || !cl->isOpen() || cl->protocolState != 4) return 0;
    const auto limit = std::chrono::milliseconds(cl->server.settings.viewerMaxWaitMs);
    const rfbClientRec::Written written = cl->writeMessageBy(data, length, std::chrono::steady_clock::now() + limit);
    if (written == rfbClientRec::Written::TimedOut) {
        rfbLog(cl->log, "sound message to %s dropped: its update is still being written\n", cl->viewerAddress.c_str());
        return 0;
    }
    if (written == rfbClientRec::Written::Closed) return 0;
    if (written == rfbClientRec::Written::Failed) {
        rfbLogPerror(cl->log, "sound message: write");
        // Part of a message may have gone out: whatever follows would be misread.
        rfbCloseClient(cl);
        return 0;
    }
    if (!cl->isOpen()) return 0;  // closed meanwhile: nothing went out
    ++cl->stats.soundMessageCount;
    cl->stats.soundByteCount += static_cast<int64_t>(length);
    return 1;
}

}  // namespace

// The sound thread and its queue of walks.
struct SoundSender::Queue {
    explicit Queue(ServerState& server) : s(server) {}
    ServerState& s;
    struct Job {
        SoundMessage type;
        SoundBuffer buffer;
    };
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    size_t queuedDataBlocks = 0;
    uint64_t droppedBlocks = 0;
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) break;  // stopping, with nothing left
            Job job = std::move(jobs.front());
            jobs.pop_front();
            if (job.type == SoundMessage::Data) queuedDataBlocks -= job.buffer.blockCount;
            busy = true;
            lock.unlock();
            sendDataToClient(s, job.type, job.type == SoundMessage::Data ? &job.buffer : nullptr);
            lock.lock();
            busy = false;
            if (jobs.empty()) idle.notify_all();
        }
        busy = false;
        idle.notify_all();
    }
};

std::vector<uint8_t> soundDataMessage(const SoundBuffer& buffer) {
    std::vector<uint8_t> message;
    message.reserve(kSoundDataHeaderSize + buffer.data.size());
    WireWriter w(message);
    w.u8(rfbSoundData);
    w.zeros(3);
    w.u32(buffer.length);
    w.u32(buffer.blockCount);
    w.bytes(buffer.data.data(), buffer.data.size());
    return message;
}

int rfbEnableSound(rfbClientRec* viewer, uint8_t messageType) {
    if (messageType != rfbSoundOn && messageType != rfbSoundOff) return 0;
    return writeSoundMessage(viewer, &messageType, 1);
}

int sendSoundUpdateBuf(rfbClientRec* viewer, const SoundBuffer& buffer) {
    // A buffer whose fields disagree with its data would desynchronise the viewer.
    if (buffer.length != buffer.data.size() ||
        static_cast<uint64_t>(buffer.blockCount) * platform::kSoundBlockBytes != buffer.length)
        return 0;
    const std::vector<uint8_t> message = soundDataMessage(buffer);
    return writeSoundMessage(viewer, message.data(), message.size());
}

void sendDataToClient(ServerState& s, SoundMessage type, const SoundBuffer* buffer) {
    // The records are held, not the list: a slow viewer must not block the list.
    for (const auto& record : rfbClientSnapshot(s)) {
        rfbClientRec* cl = record.get();
        switch (type) {
        case SoundMessage::On:
            if (cl->soundOn != 0 || !cl->isOpen() || cl->protocolState != 4) break;
            systemLog("enable %s sound dev", cl->viewerAddress.c_str());
            cl->soundDataLogged = false;
            if (rfbEnableSound(cl, rfbSoundOn)) cl->soundOn = 1;
            break;
        case SoundMessage::Data:
            if (cl->soundOn != 1 || !buffer) break;
            // Logged once after each sound-on, not every tick.
            if (!cl->soundDataLogged.exchange(true)) systemLog("send audio data to %s", cl->viewerAddress.c_str());
            sendSoundUpdateBuf(cl, *buffer);
            break;
        case SoundMessage::Off:
            if (cl->soundOn.exchange(0) == 0) break;
            rfbEnableSound(cl, rfbSoundOff);
            break;
        }
    }
}

SoundSender::SoundSender(ServerState& server) : q_(std::make_unique<Queue>(server)) {}
SoundSender::~SoundSender() { stop(); }

void SoundSender::queue(SoundMessage type, SoundBuffer buffer) {
    Queue& t = *q_;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (type == SoundMessage::Data) {
        if (buffer.blockCount == 0) return;
        // A slow viewer holds the thread: keep at most the newest second or so.
        const size_t limit = platform::soundBlocksIn(t.s.settings.soundQueueMs);
        t.queuedDataBlocks += buffer.blockCount;
        for (auto it = t.jobs.begin(); it != t.jobs.end() && t.queuedDataBlocks > limit;) {
            if (it->type != SoundMessage::Data) {
                ++it;
                continue;
            }
            t.queuedDataBlocks -= it->buffer.blockCount;
            t.droppedBlocks += it->buffer.blockCount;
            systemLog("sound: a viewer is slow; %u blocks dropped (%llu in all)", it->buffer.blockCount,
                      static_cast<unsigned long long>(t.droppedBlocks));
            it = t.jobs.erase(it);
        }
    }
    t.jobs.push_back({type, std::move(buffer)});
    if (!t.thread.joinable()) {
        t.stopping = false;
        t.thread = std::thread([&t] { t.run(); });
    }
    t.wake.notify_one();
}

bool SoundSender::waitSent(int timeoutMs) {
    Queue& t = *q_;
    std::unique_lock<std::mutex> lock(t.mutex);
    return t.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&t] { return t.jobs.empty() && !t.busy; });
}

uint64_t SoundSender::blocksDropped() const {
    std::lock_guard<std::mutex> lock(q_->mutex);
    return q_->droppedBlocks;
}

void SoundSender::stop() {
    Queue& t = *q_;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.stopping = true;
        thread = std::move(t.thread);
    }
    t.wake.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace zev::server
