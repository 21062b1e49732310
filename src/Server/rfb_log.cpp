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

// The log file: the process's one log at the path of the process settings,
// whichever server writes to it, so it lives here rather than in a server
// (never destroyed: viewer threads may log while the process exits).
struct LogFiles {
    std::mutex logMutex;
    FILE* logFile = nullptr;
    bool logOff = false;
};
LogFiles& logs() {
    static LogFiles& files = *new LogFiles;
    return files;
}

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

void rfbLog(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logs().logMutex);
    if (logs().logOff) return;
    if (!logs().logFile) {
        int saved = errno;
        logs().logFile = openPrivate(settings().logFile, false);
        if (!logs().logFile) {
            std::fprintf(stderr, "fopen: %s\n", std::strerror(errno));
            logs().logOff = true;
            errno = saved;
            return;
        }
        errno = saved;
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(logs().logFile, format, ap);
    va_end(ap);
    std::fflush(logs().logFile);
}

void rfbLogPerror(const char* text) { rfbLog("%s: %s\n", text, std::strerror(errno)); }

void rfbLogReset() {
    std::lock_guard<std::mutex> lock(logs().logMutex);
    if (logs().logFile) std::fclose(logs().logFile);
    logs().logFile = nullptr;
    logs().logOff = false;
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
    {
        // Another thread may hold the lock for ever (a stuck write): only try it.
        std::unique_lock<std::mutex> lock(logs().logMutex, std::try_to_lock);
        if (lock.owns_lock() && logs().logFile) std::fflush(logs().logFile);
    }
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
