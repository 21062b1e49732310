// The one way other threads reach the UI thread. The application installs a
// Qt-backed dispatcher at start; tests may install their own. Without one,
// work runs inline on the calling thread.
#pragma once

#include <functional>

namespace zev::main_thread {

using Task = std::function<void()>;
// Queues `task` to run on the UI thread and returns at once.
using PostFn = std::function<void(Task)>;

// Installs the dispatcher; `isMainThread` tells whether the caller is the UI thread.
void install(PostFn post, std::function<bool()> isMainThread);
// Removes the dispatcher (tests).
void uninstall();

// Runs `task` on the UI thread without waiting.
void post(Task task);
// Runs `task` on the UI thread and waits for it to finish (inline when already there).
void invoke(const Task& task);
// True on the UI thread (and when no dispatcher is installed).
bool isMainThread();
// True when a dispatcher is installed (posted work then runs on the UI thread).
bool installed();

}  // namespace zev::main_thread
