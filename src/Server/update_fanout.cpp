#include "Server/update_fanout.h"

#include <algorithm>
#include <limits>
#include <new>

#include "Server/rfb_log.h"
#include "Server/viewer_record.h"
#include "Server/wire.h"

namespace zev::server {

size_t rfbUpdateBufferBytes(int width, int height) {
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4 + kUpdateHeaderRoom;
}

bool UpdateFanout::reserve(int width, int height) {
    const size_t need = rfbUpdateBufferBytes(width, height);
    if (need > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    // Large enough already (the usual case): no need to wait for the update in flight.
    if (grown_.load() >= need) return true;
    // The buffer may be in use by the update in flight: grow it only between updates.
    std::unique_lock<std::mutex> channel(channel_, std::defer_lock);
    if (!owns()) channel.lock();
    if (buffer_.size() < need) {
        try {
            buffer_.resize(need);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    grown_ = buffer_.size();
    return true;
}

void UpdateFanout::begin(const PickViewers& pick) {
    channel_.lock();
    owner_ = std::this_thread::get_id();
    pieceSent_ = false;
    only_ = nullptr;
    fill_ = 0;
    viewers_ = pick();
    for (const auto& viewer : viewers_) viewer->beginUpdate();
}

bool UpdateFanout::startUpdate(unsigned count) {
    fill_ = 0;
    WireWriter head(buffer_.data(), buffer_.size());
    head.u8(0);
    head.u8(0);
    head.u16(count & 0xFFFF);
    if (!head.ok()) return false;
    fill_ = static_cast<int>(head.fill());
    return true;
}

UpdateBuffer UpdateFanout::builder(bool headerInBuffer) {
    return UpdateBuffer(
            buffer_, fill_, [this] { send(); }, headerInBuffer);
}

bool UpdateFanout::append(const uint8_t* data, size_t n) {
    WireWriter out(buffer_.data(), buffer_.size(), fill());
    if (!out.bytes(data, n)) return false;
    fill_ = static_cast<int>(out.fill());
    return true;
}

void UpdateFanout::send() {
    if (fill_ > 0) pieceSent_ = true;
    for (const auto& target : viewers_) {
        rfbClientRec* cl = target.get();
        if (!cl->inUpdate() || (only_ && cl != only_)) continue;
        // A viewer whose write fails is shut down and misses the rest of the update.
        if (cl->writeUpdatePiece(buffer_.data(), size_t(fill_)) < 0) {
            rfbLogPerror(cl->log, "rfbSendUpdateBuf: write");
        }
    }
    fill_ = 0;
}

void UpdateFanout::abandon() {
    fill_ = 0;
    if (!owns() || !pieceSent_) return;
    for (const auto& target : viewers_) {
        rfbClientRec* cl = target.get();
        if (!cl->inUpdate() || (only_ && cl != only_)) continue;  // closed already, or not its update
        rfbLog(cl->log, "Update abandoned after a part of it went out: closing client %s\n", cl->viewerAddress.c_str());
        cl->shutDown();
    }
}

void UpdateFanout::only(rfbClientRec* viewer) {
    if (!owns()) return;
    only_ = viewer;
    pieceSent_ = false;
}

std::vector<rfbClientRec*> UpdateFanout::viewers() const {
    std::vector<rfbClientRec*> out;
    if (!owns()) return out;
    for (const auto& target : viewers_) out.push_back(target.get());
    return out;
}

void UpdateFanout::end() {
    for (const auto& target : viewers_) target->endUpdate();
    viewers_.clear();  // may let a departed viewer's record go
    only_ = nullptr;
    fill_ = 0;
    owner_ = std::thread::id();
    channel_.unlock();
}

}  // namespace zev::server
