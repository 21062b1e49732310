// The status and about panels and the menu items that open them, built in
// code with the object names the controller fills.
#pragma once

#include <vector>

class QMenu;
class QWidget;

namespace zev::app {

// The five panels, hidden top-level dialogs; each has a close button named after its close action.
std::vector<QWidget*> buildStatusPanels();

// The items of the present (true) or video window's menu that open the panels and the web page.
void addStatusMenuItems(QMenu* menu, bool presentWindow);

}  // namespace zev::app
