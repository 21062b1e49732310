#include "httpm/http_options.h"

#include <civetweb.h>

#include <cstdio>
#include <cstring>

#include "platform/settings.h"

namespace zev::httpm {

HttpOptions::HttpOptions() {
    // The gateway's player keeps its connection for the next range request.
    values_["enable_keep_alive"] = "yes";
    values_["num_threads"] = "100";
    // The library closes an idle kept-alive connection after half a second; a
    // paused player or a gateway busy decoding comes back much later.
    values_["keep_alive_timeout_ms"] = std::to_string(settings().httpIdleSeconds * 1000L);
    // A connection's first request must arrive whole within this long, so a
    // slow sender holds a thread briefly (the library waits half a minute).
    // The library also cuts an answer whose reader stops reading this long.
    values_["request_timeout_ms"] = std::to_string(settings().httpRequestSeconds * 1000L);
}

std::string HttpOptions::libraryName(const std::string& name) {
    // The configuration file may use the older option names.
    if (name == "ports") return "listening_ports";
    if (name == "root") return "document_root";
    for (const mg_option* o = mg_get_valid_options(); o && o->name; ++o)
        if (name == o->name) return name;
    return {};
}

bool HttpOptions::set(const std::string& name, const std::string& value) {
    const std::string lib = libraryName(name);
    if (lib.empty()) return false;
    values_[lib] = value;
    return true;
}

std::optional<std::string> HttpOptions::get(const std::string& name) const {
    auto it = values_.find(libraryName(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string HttpOptions::readConfig(std::istream& in, const std::string& fileName) {
    std::string line;
    int number = 0;
    char buf[64];
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > 1023) line.resize(1023);
        if (line.empty() || line[0] == '#' || line[0] == '\r') continue;
        std::vector<char> name(line.size() + 1), value(line.size() + 1);
        if (std::sscanf(line.c_str(), "%s %[^\n#]", name.data(), value.data()) != 2) {
            std::string msg = fileName;
            std::snprintf(buf, sizeof buf, ": line %d is invalid\n", number);
            return msg + buf;
        }
        std::string v = value.data();
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (!set(name.data(), v)) return "No such option: \"" + std::string(name.data()) + "\"\n";
    }
    return {};
}

std::vector<std::string> HttpOptions::list() const {
    std::vector<std::string> out;
    for (const mg_option* o = mg_get_valid_options(); o && o->name; ++o) {
        auto it = values_.find(o->name);
        if (it == values_.end()) continue;
        out.push_back(it->first);
        out.push_back(it->second);
    }
    return out;
}

}  // namespace zev::httpm
