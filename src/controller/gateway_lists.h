// The process-wide gateway lists filled by each gateway search and read by the
// broadcast window and its canvas. One mutex guards all of them; the lists
// that describe the same gateway by position are changed together, so a
// snapshot is always index-aligned.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zev::controller {

// A copy of every list taken under the lock.
struct GatewayListsSnapshot {
    std::vector<std::string> ipList;            // address
    std::vector<std::string> nameList;          // name "\n" address
    std::vector<std::string> broadcast_ip;      // name immediately followed by address
    std::vector<std::string> cpy_broadcast_ip;  // the broadcast window's working copy of broadcast_ip
    std::vector<std::string> bc_ipList;         // broadcast targets (filled by the broadcast window)
    std::vector<std::string> release_ipList;    // release targets (filled by the broadcast window)
};

class GatewayLists {
public:
    // Empties every list (a search starts).
    void reset();
    // Appends one accepted gateway to ipList, nameList, broadcast_ip and cpy_broadcast_ip at once.
    void addGateway(const std::string& name, const std::string& address);

    // Consistent copy of all lists.
    GatewayListsSnapshot snapshot() const;
    // Number of gateways of the current search (length of the aligned lists).
    std::size_t size() const;

    std::vector<std::string> ipList() const;
    std::vector<std::string> nameList() const;
    std::vector<std::string> broadcastIp() const;
    std::vector<std::string> cpyBroadcastIp() const;
    std::vector<std::string> bcIpList() const;
    std::vector<std::string> releaseIpList() const;

    // Runs `change` on the lists under the lock (for the broadcast window's
    // own lists; callers keep the aligned lists aligned).
    void update(const std::function<void(GatewayListsSnapshot&)>& change);

private:
    mutable std::mutex m_;
    GatewayListsSnapshot lists_;
};

// The one set of gateway lists of the process.
GatewayLists& gatewayLists();

}  // namespace zev::controller
