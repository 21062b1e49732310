#include "Server/rfb_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/settings.h"

namespace zev::server {
namespace {

// Opens `path` for writing without following a symbolic link; the file is
// ours and has mode 0600 (the log holds viewer addresses and key-symbol
// warnings), else it is refused (EPERM).
FILE* openPrivate(const std::string& path, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    // An existing file must be a plain file of ours; one others may read is
    // made private before anything is written to it.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, truncate ? "w" : "a");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

void rfbLog(LogSink& log, const char* format, ...) {
    // Most messages are one short line; a longer one is formatted again into
    // a buffer of its size.
    char line[512];
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof line) {
        va_end(again);
        log.append(std::string_view(line, static_cast<size_t>(n)));
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    log.append(text);
}

void rfbLogPerror(LogSink& log, const char* text) { rfbLog(log, "%s: %s\n", text, std::strerror(errno)); }

FileLogSink::~FileLogSink() {
    if (logFile) std::fclose(logFile);
}

void FileLogSink::append(std::string_view text) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logOff) return;
    if (!logFile) {
        int saved = errno;
        logFile = openPrivate(path_, false);
        if (!logFile) {
            std::fprintf(stderr, "fopen: %s\n", std::strerror(errno));
            logOff = true;
            errno = saved;
            return;
        }
        errno = saved;
    }
    std::fwrite(text.data(), 1, text.size(), logFile);
    std::fflush(logFile);
}

FileLogSink& processLog() {
    static FileLogSink& file = *new FileLogSink(settings().logFile);
    return file;
}

bool UpdateTrace::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = openPrivate(path_, true);
    return file_ != nullptr;
}

bool UpdateTrace::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

void UpdateTrace::line(const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(file_, format, ap);
    va_end(ap);
    std::fflush(file_);
    // A session of hours would fill a folder often kept in memory: past the
    // bound the trace starts again empty.
    const long size = std::ftell(file_);
    if (size < 0 || size > maxBytes_) {
        if (::ftruncate(::fileno(file_), 0) == 0) std::rewind(file_);
    }
}

void UpdateTrace::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void FatalError(const char* format, ...) {
    std::fputs("\nFatal server error:\n", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace zev::server
