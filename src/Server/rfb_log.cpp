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

// The log file and the update trace. They are the process's files at the
// paths of the settings, whichever server writes to them, so they live here
// rather than in a server (never destroyed: viewer threads may log while the
// process exits).
struct LogFiles {
    std::mutex logMutex;
    FILE* logFile = nullptr;
    bool logOff = false;
    std::mutex traceMutex;
    FILE* traceFile = nullptr;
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

bool rfbTraceOpen() {
    std::lock_guard<std::mutex> lock(logs().traceMutex);
    if (logs().traceFile) std::fclose(logs().traceFile);
    logs().traceFile = openPrivate(settings().traceFile, true);
    return logs().traceFile != nullptr;
}

bool rfbTraceActive() {
    std::lock_guard<std::mutex> lock(logs().traceMutex);
    return logs().traceFile != nullptr;
}

void rfbTrace(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logs().traceMutex);
    if (!logs().traceFile) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(logs().traceFile, format, ap);
    va_end(ap);
    std::fflush(logs().traceFile);
    // A session of hours would fill a folder often kept in memory: past the
    // bound the trace starts again empty.
    const long size = std::ftell(logs().traceFile);
    if (size < 0 || size > settings().traceMaxBytes) {
        if (::ftruncate(::fileno(logs().traceFile), 0) == 0) std::rewind(logs().traceFile);
    }
}

void rfbTraceClose() {
    std::lock_guard<std::mutex> lock(logs().traceMutex);
    if (logs().traceFile) std::fclose(logs().traceFile);
    logs().traceFile = nullptr;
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
