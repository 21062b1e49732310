#include "controller/single_instance.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <memory>

namespace zev::controller {

std::optional<int> countProcessesWithName(const std::string& needle, const std::string& procRoot) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procRoot.c_str()), closedir);
    if (!dir) return std::nullopt;
    int count = 0;
    while (dirent* e = readdir(dir.get())) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::ifstream f(procRoot + "/" + e->d_name + "/cmdline", std::ios::binary);
        if (!f) continue;  // the process ended meanwhile
        std::string program;
        std::getline(f, program, '\0');
        if (program.find(needle) != std::string::npos) ++count;
    }
    return count;
}

char firstCountDigit(std::optional<int> count) {
    if (!count) return '\0';
    return std::to_string(*count)[0];
}

bool anotherInstanceRuns(std::optional<int> count) { return firstCountDigit(count) == '2'; }

}  // namespace zev::controller
