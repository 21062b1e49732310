#include "platform/memory/memory_movie_services.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zev::platform {

void MemoryMovieServices::add(const std::string& path, Movie movie, int openMs) {
    std::lock_guard l(mu_);
    entries_[path] = Entry{true, std::move(movie), openMs};
}

void MemoryMovieServices::addNonMovie(const std::string& path) {
    std::lock_guard l(mu_);
    entries_[path] = Entry{false, {}, 0};
}

bool MemoryMovieServices::canOpen(const std::string& path) {
    std::lock_guard l(mu_);
    auto it = entries_.find(path);
    return it != entries_.end() && it->second.movie;
}

MovieServices::Open MemoryMovieServices::open(const std::string& path, int timeoutMs, Movie& out) {
    Entry e;
    {
        std::lock_guard l(mu_);
        auto it = entries_.find(path);
        if (it == entries_.end() || !it->second.movie) return Open::Failed;
        e = it->second;
    }
    // Like the interrupt callback: the wait ends at the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(e.openMs, timeoutMs)));
    if (e.openMs > timeoutMs) return Open::TimedOut;
    out = e.m;
    return Open::Ok;
}

}  // namespace zev::platform
