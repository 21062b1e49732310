#include "app/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/main_thread.h"

namespace zev::app {

void installQtMainThread() {
    QObject* anchor = QCoreApplication::instance();
    main_thread::install(
            [anchor](main_thread::Task task) {
                QMetaObject::invokeMethod(
                        anchor, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
            },
            [anchor] { return QThread::currentThread() == anchor->thread(); });
}

}  // namespace zev::app
