#include <QApplication>

#include "app/application.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
    zev::settings().loadFromEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName("KTR-810");
    zev::app::Application client;
    client.start();
    return app.exec();
}
