// Headless removal: deletes every queue of the maker, without a window or a check.
#include "RemovePrinter.h"

#include "CommonInterface.h"
#include "QueueModelList.h"

void RemovePrinter::start()
{
    forEachMakerQueue(queueModelValues(), [](const QString& name) {
        QString out;
        QString err;
        // The name is one argument, as the bytes CUPS gave: names may hold quotes or be no UTF-8.
        CommonInterface::shellCmd(lpadminDelete(name), out, err, kCommandTimeoutMs);
    });
}
