// The calls a fake service was given, one line of text each, safe to record
// from any thread and read from the test's.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zev::test {

class CallLog {
public:
    void add(const std::string& call) {
        std::lock_guard l(m_);
        calls_.push_back(call);
    }
    std::vector<std::string> calls() const {
        std::lock_guard l(m_);
        return calls_;
    }
    bool called(const std::string& call) const {
        auto c = calls();
        return std::find(c.begin(), c.end(), call) != c.end();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

}  // namespace zev::test
