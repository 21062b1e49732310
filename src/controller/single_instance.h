// The single-instance check: counts the running processes whose command line
// contains the program's name. The first digit of the count decides, as the
// count was always read one character at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zev::controller {

// Number of running processes whose command line holds a text; none when the
// process list cannot be read.
using ProcessCounter = std::function<std::optional<int>()>;

// Counts the processes under `procRoot` whose program (the first word of
// /proc/<pid>/cmdline) contains `needle`: a debugger, `timeout` or an editor
// that only has the name among its arguments is not another instance. With
// `realUid`, only processes of that user count (the real uid of
// /proc/<pid>/status): another user's copy on another display is no second
// copy of this one. None when `procRoot` cannot be opened.
std::optional<int> countProcessesWithName(const std::string& needle, const std::string& procRoot = "/proc",
                                          std::optional<unsigned> realUid = std::nullopt);

// The first character of the count as text ('\0' when there is no count).
char firstCountDigit(std::optional<int> count);
// True when the count's first digit is 2 (2, 20-29, 200...): another instance runs.
bool anotherInstanceRuns(std::optional<int> count);

}  // namespace zev::controller
