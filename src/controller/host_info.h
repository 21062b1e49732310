// What the client reports about this computer: host name, operating-system
// name and release, and the distribution's name and version.
#pragma once

#include <string>

namespace zev::controller {

struct OsVersion {
    std::string name;     // NAME of os-release ("ProductName")
    std::string version;  // VERSION_ID of os-release ("ProductVersion")
};

// `name` without a trailing ".local" (".local" elsewhere in the name stays).
std::string stripLocalSuffix(const std::string& name);
// This computer's host name without a trailing ".local" ("" when unknown).
std::string hostNameString();
// System name and release from uname(2), each at most 128 bytes; "" when uname fails.
void unameNames(std::string& osName, std::string& osRelease);
// Parses os-release text: NAME and VERSION_ID, quotes and escapes removed.
OsVersion parseOsRelease(const std::string& text);
// Reads the os-release file at `path` (empty fields when it cannot be read).
OsVersion readOsRelease(const std::string& path = "/etc/os-release");

}  // namespace zev::controller
