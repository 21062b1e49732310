// The screen server's log file, its update trace and the fatal-error exit.
// The log is the process's one file, written from every thread of every
// server and from code that has no server at hand; the trace is a server's
// own, at the path and bound of its settings.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace zev::server {

// Appends the formatted text to the server log exactly as formatted (no time
// stamp, no newline added) and flushes it. Thread-safe.
void rfbLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "<text>: <strerror(errno)>\n".
void rfbLogPerror(const char* text);
// Closes the log and forgets a failed open, so that the next message opens
// the process settings' logFile afresh (tests pointing the log elsewhere).
void rfbLogReset();

// A server's update trace: a private file at `path`, written by its output
// thread. Thread-safe.
class UpdateTrace {
public:
    UpdateTrace(std::string path, long maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}
    ~UpdateTrace() { close(); }
    UpdateTrace(const UpdateTrace&) = delete;
    UpdateTrace& operator=(const UpdateTrace&) = delete;

    // Creates (truncates) the file; false when it could not be created (then
    // nothing is traced).
    bool open();
    // True when the file is open.
    bool active() const;
    // Appends one formatted line when the file is open; once the file has
    // grown past maxBytes it is emptied and starts again.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void close();

private:
    const std::string path_;
    const long maxBytes_;
    mutable std::mutex mutex_;
    FILE* file_ = nullptr;
};

// Writes the log's pending bytes, the message to standard error and ends the
// process with status 1 at once.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zev::server
