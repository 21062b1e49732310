// The screen server's log, its update trace and the fatal-error exit. A
// server logs to the sink it was built with; the log file below is the sink
// of a server built without one.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log_sink.h"

namespace zev::server {

using platform::LogSink;

// Appends the formatted text to `log` exactly as formatted (no time stamp,
// no newline added). Thread-safe.
void rfbLog(LogSink& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs "<text>: <strerror(errno)>\n" to `log`.
void rfbLogPerror(LogSink& log, const char* text);

// The server log file at `path`: opened for appending on the first message
// (a private file, never through a symbolic link); when that fails, "fopen"
// and the system's error text go to standard error once and the log stays
// off. Each message is on disk when append returns. Thread-safe.
class FileLogSink : public LogSink {
public:
    explicit FileLogSink(std::string path) : path_(std::move(path)) {}
    ~FileLogSink() override;
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;

    void append(std::string_view text) override;
    const std::string& path() const { return path_; }

private:
    const std::string path_;
    std::mutex logMutex;
    FILE* logFile = nullptr;
    bool logOff = false;
};

// The process's log file, at the process settings' logFile when first asked
// for: the log of a server built without a sink of its own. Never destroyed
// (viewer threads may log while the process exits).
FileLogSink& processLog();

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

// Writes the message to standard error and ends the process with status 1
// at once (every log message is on disk already).
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zev::server
