// Movie services over movies described in memory, for tests: each path gives
// a movie, a failure, or a movie that takes a given time to open.
#pragma once

#include <map>
#include <mutex>

#include "platform/movie_services.h"

namespace zev::platform {

class MemoryMovieServices : public MovieServices {
public:
    // `openMs`: how long opening takes (more than the caller's limit: a time-out).
    void add(const std::string& path, Movie movie, int openMs = 0);
    // A file that is no movie (canOpen false).
    void addNonMovie(const std::string& path);

    bool canOpen(const std::string& path) override;
    Open open(const std::string& path, int timeoutMs, Movie& out) override;

private:
    struct Entry {
        bool movie = true;
        Movie m;
        int openMs = 0;
    };
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zev::platform
