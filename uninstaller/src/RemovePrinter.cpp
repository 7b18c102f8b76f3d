// Headless removal: deletes every queue of the maker, without a window or a check.
#include "RemovePrinter.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>

#include "CommonInterface.h"
#include "QueueModelList.h"

namespace {

bool queueExists(const QString& name)
{
    for (const CupsQueue& queue : cupsQueues()) {
        if (queue.name == name)
            return true;
    }
    return false;
}

}  // namespace

bool RemovePrinter::start()
{
    m_failed.clear();
    QStringList failed;
    forEachMakerQueue(queueModelValues(), [&failed](const QString& name) {
        QString out;
        QString err;
        // The name is one argument, as the bytes CUPS gave: names may hold quotes or be no UTF-8.
        if (CommonInterface::shellCmd(lpadminDelete(name), out, err, kCommandTimeoutMs) == 0)
            return;
        // A second attempt on a queue two groups match fails: it is gone already.
        if (queueExists(name) && !failed.contains(name))
            failed.append(name);
    });
    for (const QString& name : failed) {
        const QString text =
            queueNameShown(name) + QCoreApplication::translate("UninstallProgressView", "Delete Fail");
        m_failed.append(queueNameShown(name));
        qWarning().noquote() << text;
        std::fprintf(stderr, "kv_uninstaller: %s\n", text.toUtf8().constData());
    }
    std::fflush(stderr);
    return failed.isEmpty();
}
