#include <mutex>

#include "platform/input_injector.h"
#include "platform/power.h"

namespace zev::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<InputInjector> g_injector;
std::shared_ptr<PowerService> g_power;

}  // namespace

void setInputInjector(std::shared_ptr<InputInjector> injector) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_injector = std::move(injector);
}

std::shared_ptr<InputInjector> inputInjector() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_injector;
}

void setPowerService(std::shared_ptr<PowerService> service) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_power = std::move(service);
}

std::shared_ptr<PowerService> powerService() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_power;
}

}  // namespace zev::platform
