// How long a test waits for the event it needs before calling it a hang.
#pragma once

#include <chrono>

namespace zev::test {

// Far above any normal time, even on a loaded two-core machine: reaching it
// means the event never comes, not that the machine was slow.
inline constexpr int kEventCeilingMs = 60000;
inline constexpr std::chrono::milliseconds kEventCeiling{kEventCeilingMs};

}  // namespace zev::test
