#include "platform/main_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zev::main_thread {
namespace {

std::mutex g_mutex;
PostFn g_post;
std::function<bool()> g_isMain;

PostFn currentPost() {
    std::lock_guard lock(g_mutex);
    return g_post;
}

}  // namespace

void install(PostFn post, std::function<bool()> isMain) {
    std::lock_guard lock(g_mutex);
    g_post = std::move(post);
    g_isMain = std::move(isMain);
}

void uninstall() { install(nullptr, nullptr); }

bool isMainThread() {
    std::function<bool()> f;
    {
        std::lock_guard lock(g_mutex);
        f = g_isMain;
    }
    return !f || f();
}

bool installed() { return bool(currentPost()); }

void post(Task task) {
    PostFn p = currentPost();
    if (p)
        p(std::move(task));
    else
        task();
}

void invoke(const Task& task) {
    PostFn p = currentPost();
    if (!p || isMainThread()) {
        task();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    p([task, done] {
        task();
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->m);
    done->cv.wait(lock, [&] { return done->done; });
}

}  // namespace zev::main_thread
