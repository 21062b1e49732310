#include "app/app_resources.h"

#include <QtCore/qglobal.h>
#include <QDir>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResourcesOnce() { Q_INIT_RESOURCE(resources); }

namespace zev::app {

void initAppResources() {
    static std::once_flag once;
    std::call_once(once, initResourcesOnce);
}

}  // namespace zev::app
