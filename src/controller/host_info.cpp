#include "controller/host_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zev::controller {
namespace {

constexpr size_t kMaxNameBytes = 128;

// Value of one os-release assignment: shell-style quotes and backslash escapes removed.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && v.front() == '"' && i + 2 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return v;
}

}  // namespace

std::string stripLocalSuffix(const std::string& name) {
    static const std::string kLocal = ".local";
    if (name.size() >= kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0)
        return name.substr(0, name.size() - kLocal.size());
    return name;
}

std::string hostNameString() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return stripLocalSuffix(buf);
}

void unameNames(std::string& osName, std::string& osRelease) {
    struct utsname u {};
    if (uname(&u) != 0) {
        osName.clear();
        osRelease.clear();
        return;
    }
    osName = std::string(u.sysname).substr(0, kMaxNameBytes);
    osRelease = std::string(u.release).substr(0, kMaxNameBytes);
}

OsVersion parseOsRelease(const std::string& text) {
    OsVersion v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string key = line.substr(0, eq);
        std::string value = unquote(line.substr(eq + 1));
        if (key == "NAME")
            v.name = value;
        else if (key == "VERSION_ID")
            v.version = value;
    }
    return v;
}

OsVersion readOsRelease(const std::string& path) {
    std::ifstream f(path);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return parseOsRelease(s.str());
}

}  // namespace zev::controller
