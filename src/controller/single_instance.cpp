#include "controller/single_instance.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

namespace zev::controller {

namespace {

// The real uid of a /proc process folder; none when its status can't be read.
std::optional<unsigned> realUidOf(const std::string& processDir) {
    std::ifstream status(processDir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned uid = 0;
        if (fields >> uid) return uid;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> countProcessesWithName(const std::string& needle, const std::string& procRoot,
                                          std::optional<unsigned> realUid) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procRoot.c_str()), closedir);
    if (!dir) return std::nullopt;
    int count = 0;
    while (dirent* e = readdir(dir.get())) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::ifstream f(procRoot + "/" + e->d_name + "/cmdline", std::ios::binary);
        if (!f) continue;  // the process ended meanwhile
        std::string program;
        std::getline(f, program, '\0');
        if (program.find(needle) == std::string::npos) continue;
        if (realUid && realUidOf(procRoot + "/" + e->d_name) != realUid) continue;
        ++count;
    }
    return count;
}

char firstCountDigit(std::optional<int> count) {
    if (!count) return '\0';
    return std::to_string(*count)[0];
}

bool anotherInstanceRuns(std::optional<int> count) { return firstCountDigit(count) == '2'; }

}  // namespace zev::controller
