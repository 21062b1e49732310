#include "platform/capture_services.h"

namespace zev::platform {
namespace {

std::mutex g_servicesMutex;
CaptureServices g_services;

}  // namespace

void setCaptureServices(CaptureServices services) {
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    g_services = std::move(services);
}

CaptureServices captureServices() {
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    return g_services;
}

std::mutex& captureServicesMutex() {
    // Never destroyed: a capture thread may still hold it while the process exits.
    static std::mutex& m = *new std::mutex;
    return m;
}

}  // namespace zev::platform
