#include "platform/linux/linux_wifi_info.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

namespace zev::platform {
namespace {

const char* const kService = "org.freedesktop.NetworkManager";
const char* const kPath = "/org/freedesktop/NetworkManager";
const char* const kManager = "org.freedesktop.NetworkManager";
const char* const kDevice = "org.freedesktop.NetworkManager.Device";
const char* const kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
const char* const kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr unsigned kDeviceTypeWifi = 2;

using Clock = std::chrono::steady_clock;

// One property read, within what is left of the read's time budget.
class PropertyReader {
public:
    PropertyReader(QDBusConnection bus, Clock::time_point deadline) : bus_(std::move(bus)), deadline_(deadline) {}

    std::optional<QVariant> get(const QString& path, const char* interface, const char* name) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, "org.freedesktop.DBus.Properties", "Get");
        call << QString::fromLatin1(interface) << QString::fromLatin1(name);
        QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(left));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    }

    std::optional<QList<QDBusObjectPath>> devices() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "GetDevices");
        QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(left));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        QList<QDBusObjectPath> out;
        const QVariant v = reply.arguments().at(0);
        if (v.canConvert<QDBusArgument>())
            qvariant_cast<QDBusArgument>(v) >> out;
        else
            out = qvariant_cast<QList<QDBusObjectPath>>(v);
        return out;
    }

private:
    QDBusConnection bus_;
    Clock::time_point deadline_;
};

QString pathOf(const QVariant& v) {
    if (v.canConvert<QDBusObjectPath>()) return qvariant_cast<QDBusObjectPath>(v).path();
    return v.toString();
}

QString nextConnectionName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("zev-wifi-%1").arg(serial++);
}

class LinuxWifiInfo : public WifiInfo {
public:
    explicit LinuxWifiInfo(LinuxWifiOptions o)
        : options_(std::move(o)),
          // A bus of its own when given one (tests run a private bus).
          bus_(options_.busAddress.empty() ? QDBusConnection::systemBus()
                                           : QDBusConnection::connectToBus(QString::fromStdString(options_.busAddress),
                                                                           nextConnectionName())) {}

    ~LinuxWifiInfo() override {
        if (!options_.busAddress.empty()) QDBusConnection::disconnectFromBus(bus_.name());
    }

    WifiFacts read() override {
        WifiFacts facts;
        if (!bus_.isConnected()) return facts;
        PropertyReader r(bus_, Clock::now() + std::chrono::milliseconds(options_.timeoutMs));

        const auto enabled = r.get(kPath, kManager, "WirelessEnabled");
        if (!enabled) return facts;
        if (!enabled->toBool()) {
            facts.radio = WifiFacts::Radio::Off;
            return facts;
        }
        const auto devices = r.devices();
        if (!devices) return facts;
        facts.radio = WifiFacts::Radio::On;

        // The first Wi-Fi device that is associated with an access point.
        for (const QDBusObjectPath& device : *devices) {
            const QString path = device.path();
            const auto type = r.get(path, kDevice, "DeviceType");
            if (!type) return facts;
            if (type->toUInt() != kDeviceTypeWifi) continue;
            const auto ap = r.get(path, kWireless, "ActiveAccessPoint");
            if (!ap) return facts;
            const QString apPath = pathOf(*ap);
            if (apPath.isEmpty() || apPath == "/") continue;

            const auto ssid = r.get(apPath, kAccessPoint, "Ssid");
            if (!ssid) return facts;
            facts.ssid = ssid->toByteArray().toStdString();
            if (const auto bitrate = r.get(path, kWireless, "Bitrate"))  // kbit/s
                facts.rateMbps = bitrate->toUInt() / 1000.0;
            const auto iface = r.get(path, kDevice, "Interface");
            if (iface) {
                const auto levels = readWirelessTable();
                auto it = levels.find(iface->toString().toStdString());
                if (it != levels.end()) facts.levelDbm = it->second;
            }
            if (!facts.levelDbm) {
                if (const auto strength = r.get(apPath, kAccessPoint, "Strength"))
                    facts.levelDbm = strengthToDbm(static_cast<int>(strength->toUInt()));
            }
            return facts;
        }
        return facts;
    }

private:
    std::map<std::string, int> readWirelessTable() const {
        std::ifstream f(options_.wirelessTable);
        if (!f) return {};
        std::ostringstream s;
        s << f.rdbuf();
        return parseWirelessTable(s.str());
    }

    LinuxWifiOptions options_;
    QDBusConnection bus_;
};

}  // namespace

std::map<std::string, int> parseWirelessTable(const std::string& text) {
    // " wlan0: 0000   54.  -56.  -256  ..." : interface, status, link quality, level, noise...
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(" \t"));
        if (name.empty() || name.find_first_of(" \t|") != std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string status, quality, level;
        if (!(fields >> status >> quality >> level)) continue;
        char* end = nullptr;
        const double v = std::strtod(level.c_str(), &end);
        if (end == level.c_str() || !std::isfinite(v) || v < -512 || v > 512) continue;
        int dbm = static_cast<int>(v);
        // Drivers without a dBm scale report the level as an unsigned byte.
        if (dbm >= 64 && dbm <= 255) dbm -= 256;
        out[name] = dbm;
    }
    return out;
}

int strengthToDbm(int percent) {
    // The inverse of NetworkManager's scale: -100 dBm and below is 0 %, -40 dBm and above 100 %.
    percent = std::clamp(percent, 0, 100);
    return -40 - (100 - percent) * 60 / 100;
}

std::unique_ptr<WifiInfo> makeLinuxWifiInfo(LinuxWifiOptions options) {
    return std::make_unique<LinuxWifiInfo>(std::move(options));
}

}  // namespace zev::platform
