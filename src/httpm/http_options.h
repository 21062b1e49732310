// The option list handed to the HTTP library at start: the library's table of
// options, values from the optional configuration file "mongoose.conf" (one
// "name value" a line), and the port from the settings over the file's.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zev::httpm {

// Option values by library option name, applied in the library's table order.
class HttpOptions {
public:
    // Starts from the server's own defaults (keep-alive on, 100 connection threads).
    HttpOptions();

    // Sets `name` (a library option, or the older names "ports" and "root") to
    // `value`, replacing an earlier value. False when `name` is no option.
    bool set(const std::string& name, const std::string& value);
    std::optional<std::string> get(const std::string& name) const;

    // Reads a configuration file: lines beginning with "#" and empty lines are
    // skipped; every other line is "name value" (the value ends at a line end
    // or "#"). Returns "" when all lines were applied, else the message to
    // print (an invalid line or an unknown option); `fileName` names the file in it.
    std::string readConfig(std::istream& in, const std::string& fileName);

    // "name", "value", ... in the library's table order, for mg_start.
    std::vector<std::string> list() const;

    // The library's option name for `name` ("ports" -> "listening_ports"); "" when none.
    static std::string libraryName(const std::string& name);

private:
    std::map<std::string, std::string> values_;
};

}  // namespace zev::httpm
