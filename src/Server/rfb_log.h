// The screen server's log file, its update trace, the per-viewer statistics
// print-out and the fatal-error exit.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace zev::server {

// Appends the formatted text to the server log exactly as formatted (no time
// stamp, no newline added) and flushes it. Thread-safe.
void rfbLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "<text>: <strerror(errno)>\n".
void rfbLogPerror(const char* text);
// Closes the log and forgets a failed open, so that the next message opens
// settings().logFile afresh (tests pointing the log elsewhere).
void rfbLogReset();

// Creates (truncates) the update trace at settings().traceFile; false when it
// could not be created (then nothing is traced).
bool rfbTraceOpen();
// True when the trace file is open.
bool rfbTraceActive();
// Appends one formatted line to the trace when it is open.
void rfbTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the trace file.
void rfbTraceClose();

// Writes the log's pending bytes, the message to standard error and ends the
// process with status 1 at once.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
// Writes the statistics lines to the server log.
void rfbPrintStats(const ViewerStats& stats);

}  // namespace zev::server
