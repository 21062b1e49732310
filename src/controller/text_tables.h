// The two text tables of the application, "message" (alert titles and texts)
// and "tooltip" (button tooltips and status words), looked up by key.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zev::controller {

class TextTables {
public:
    // Returns the contents of a table file ("message", "tooltip"), none when missing.
    using Loader = std::function<std::optional<std::string>(const std::string& table)>;

    // Reads both tables through `loader` (default: the compiled-in resources).
    explicit TextTables(const Loader& loader = resourceLoader());

    // Text of `key` in the "tooltip" table; the key itself when the table lacks it.
    std::string tooltip(const std::string& key) const;
    // Text of `key` in the "message" table; the key itself when the table lacks it.
    std::string message(const std::string& key) const;
    // True when the table has a text for the key.
    bool hasTooltip(const std::string& key) const { return tooltip_.count(key) != 0; }
    bool hasMessage(const std::string& key) const { return message_.count(key) != 0; }

    // Parses "key = text" lines ('#' comments, "\n" and "\\" escapes in the text).
    static std::map<std::string, std::string> parse(const std::string& contents);
    // Loads ":/text/<table>_<language>.txt", else ":/text/<table>.txt", from the Qt resources.
    static Loader resourceLoader();

private:
    std::map<std::string, std::string> message_, tooltip_;
};

}  // namespace zev::controller
