#include "controller/gateway_lists.h"

namespace zev::controller {

void GatewayLists::reset() {
    std::lock_guard lock(m_);
    lists_ = GatewayListsSnapshot{};
}

void GatewayLists::addGateway(const std::string& name, const std::string& address) {
    std::lock_guard lock(m_);
    lists_.ipList.push_back(address);
    lists_.nameList.push_back(name + "\n" + address);
    lists_.broadcast_ip.push_back(name + address);
    lists_.cpy_broadcast_ip.push_back(name + address);
}

GatewayListsSnapshot GatewayLists::snapshot() const {
    std::lock_guard lock(m_);
    return lists_;
}

std::size_t GatewayLists::size() const {
    std::lock_guard lock(m_);
    return lists_.nameList.size();
}

std::vector<std::string> GatewayLists::ipList() const {
    std::lock_guard lock(m_);
    return lists_.ipList;
}

std::vector<std::string> GatewayLists::nameList() const {
    std::lock_guard lock(m_);
    return lists_.nameList;
}

std::vector<std::string> GatewayLists::broadcastIp() const {
    std::lock_guard lock(m_);
    return lists_.broadcast_ip;
}

std::vector<std::string> GatewayLists::cpyBroadcastIp() const {
    std::lock_guard lock(m_);
    return lists_.cpy_broadcast_ip;
}

std::vector<std::string> GatewayLists::bcIpList() const {
    std::lock_guard lock(m_);
    return lists_.bc_ipList;
}

std::vector<std::string> GatewayLists::releaseIpList() const {
    std::lock_guard lock(m_);
    return lists_.release_ipList;
}

void GatewayLists::update(const std::function<void(GatewayListsSnapshot&)>& change) {
    std::lock_guard lock(m_);
    change(lists_);
}

GatewayLists& gatewayLists() {
    static GatewayLists lists;
    return lists;
}

}  // namespace zev::controller
