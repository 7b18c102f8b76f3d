// Headless removal: deletes every queue of the maker, without a window or a check.
#include "RemovePrinter.h"

#include "CommonInterface.h"
#include "QueueModelList.h"

void RemovePrinter::start()
{
    forEachMakerQueue(queueModelValues(), [](const QString& name) {
        QString out;
        QString err;
        // The name is one argument: CUPS names may hold blanks and quotes.
        CommonInterface::shellCmd("lpadmin", {"-x", name}, out, err, kCommandTimeoutMs);
    });
}
