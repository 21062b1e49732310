#include "views/views.h"

namespace zev::views {

void initResources() {}

}  // namespace zev::views
