// Entry point of the printer installer kv_addprinter.
#include <QCoreApplication>
#include <QDebug>

#include <cstring>

#include "updateprinter.h"

int main(int argc, char* argv[])
{
    // The update mode opens no window: it runs where no display is (a
    // package's maintainer scripts) and needs no more than a core application.
    if (argc > 1 && std::strcmp(argv[1], "update") == 0) {
        QCoreApplication app(argc, argv);
        qDebug() << "argv[1]" << argv[1];
        UpdatePrinter updater;
        updater.start();
        return 0;
    }
    qWarning() << "kv_addprinter: use the argument \"update\" to update the queues of supported printers";
    return 0;
}
