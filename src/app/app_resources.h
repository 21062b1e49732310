// The application's compiled-in resources (images, text tables).
#pragma once

namespace zev::app {

// Registers the resources once; call before the first lookup (static library).
void initAppResources();

}  // namespace zev::app
