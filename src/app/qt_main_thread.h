// The Qt side of the main-thread dispatcher.
#pragma once

namespace zev::app {

// Installs zev::main_thread with queued calls onto the QApplication's thread.
// Call on the GUI thread after the QApplication exists.
void installQtMainThread();

}  // namespace zev::app
