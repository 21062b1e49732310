// The screen server's log file, its update trace and the fatal-error exit.
#pragma once

#include <cstdarg>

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
// Appends one formatted line to the trace when it is open; once the file has
// grown past settings().traceMaxBytes it is emptied and starts again.
void rfbTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the trace file.
void rfbTraceClose();

// Writes the log's pending bytes, the message to standard error and ends the
// process with status 1 at once.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zev::server
