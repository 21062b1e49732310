// The Wi-Fi facts the status panels show: whether the radio is on, the
// network the computer is associated with, the signal level and the link rate.
#pragma once

#include <optional>
#include <string>

namespace zev::platform {

struct WifiFacts {
    enum class Radio {
        Unknown,  // the facts could not be read (no service, no answer in time)
        Off,      // Wi-Fi is switched off
        On,
    };
    Radio radio = Radio::Unknown;
    std::string ssid;                // the associated network's name; "" when not associated
    std::optional<int> levelDbm;     // signal level of the link
    std::optional<double> rateMbps;  // link rate
};

class WifiInfo {
public:
    virtual ~WifiInfo() = default;
    // Reads the facts now. May wait up to the backend's time-out, so the user
    // interface calls it from a thread of its own.
    virtual WifiFacts read() = 0;
};

}  // namespace zev::platform
