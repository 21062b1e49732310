#include "controller/text_tables.h"

#include <QFile>
#include <QLocale>
#include <QString>

#include <sstream>

namespace zev::controller {
namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> readResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll().toStdString();
}

std::string lookup(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

}  // namespace

TextTables::TextTables(const Loader& loader) {
    if (!loader) return;
    if (auto m = loader("message")) message_ = parse(*m);
    if (auto t = loader("tooltip")) tooltip_ = parse(*t);
}

std::string TextTables::tooltip(const std::string& key) const { return lookup(tooltip_, key); }
std::string TextTables::message(const std::string& key) const { return lookup(message_, key); }

std::map<std::string, std::string> TextTables::parse(const std::string& contents) {
    std::map<std::string, std::string> table;
    std::istringstream in(contents);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        if (!key.empty()) table[key] = unescape(trim(t.substr(eq + 1)));
    }
    return table;
}

TextTables::Loader TextTables::resourceLoader() {
    return [](const std::string& table) -> std::optional<std::string> {
        const QString name = QString::fromStdString(table);
        const QString lang = QLocale().name().section('_', 0, 0);
        if (auto s = readResource(QStringLiteral(":/text/%1_%2.txt").arg(name, lang))) return s;
        return readResource(QStringLiteral(":/text/%1.txt").arg(name));
    };
}

}  // namespace zev::controller
