#include <QApplication>

#include "platform/settings.h"

int main(int argc, char** argv) {
    zev::settings().loadFromEnvironment();
    QApplication app(argc, argv);
    return app.exec();
}
