// The statistics of one viewer: what it was sent by encoding, the events it
// sent, and the print-out of them to the server log when it goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/log_sink.h"

namespace zev::server {

// Statistics counters of one viewer record.
struct ViewerStats {
    static constexpr int kEncodings = 17;
    // 64 bits: a long session sends far more than 2 GiB.
    std::atomic<int64_t> bytesByEncoding[kEncodings];
    std::atomic<int64_t> rectsByEncoding[kEncodings];
    std::atomic<int64_t> lastRectCount, lastRectBytes;
    std::atomic<int> updateCount;
    std::atomic<int64_t> rawByteCount;
    std::atomic<int64_t> keyEventCount, pointerEventCount;
    // Sound messages (on, off, data) written, and their bytes.
    std::atomic<int64_t> soundMessageCount, soundByteCount;
};

// Name of encoding number `n` (0 to 16) for the print-out; null for 13 to 15.
const char* encName(int n);
// Sets every counter to 0.
void rfbResetStats(ViewerStats& stats);
// Writes the statistics lines to `log`.
void rfbPrintStats(platform::LogSink& log, const ViewerStats& stats);

}  // namespace zev::server
