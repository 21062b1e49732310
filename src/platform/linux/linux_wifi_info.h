// Wi-Fi facts on Linux: the signal level from the kernel's wireless table
// (/proc/net/wireless), the radio, network name and link rate from
// NetworkManager on the system D-Bus. Every D-Bus call has a time-out; no
// outside tool is run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/wifi_info.h"

namespace zev::platform {

struct LinuxWifiOptions {
    std::string wirelessTable = "/proc/net/wireless";
    std::string busAddress;  // "" = the system bus
    int timeoutMs = 2000;    // for the whole read
};

// Signal levels (dBm) by interface name from the text of /proc/net/wireless;
// lines that do not parse are skipped.
std::map<std::string, int> parseWirelessTable(const std::string& text);

// The level in dBm that a NetworkManager signal strength (percent) stands for,
// for an interface the kernel table does not list.
int strengthToDbm(int percent);

std::unique_ptr<WifiInfo> makeLinuxWifiInfo(LinuxWifiOptions options = {});

}  // namespace zev::platform
