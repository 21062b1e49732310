// Skinned widgets: background views, image buttons, the tooltip window.
#pragma once

namespace zev::views {

// Registers the widget classes' resources (images) once per process.
void initResources();

}  // namespace zev::views
