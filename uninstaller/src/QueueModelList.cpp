// The embedded list of the maker's PPD make-and-model texts, and the rule that tells the maker's queues from others.
#include "QueueModelList.h"

#include <cups/cups.h>

#include <QDebug>
#include <QSettings>

QStringList queueModelValues(const QString& listPath)
{
    QSettings list(listPath, QSettings::IniFormat);
    list.setIniCodec("UTF-8");
    QStringList values;
    for (const QString& group : list.childGroups()) {
        list.beginGroup(group);
        values.append(list.value("ppdModel").toString());
        list.endGroup();
    }
    return values;
}

int matchingGroupCount(const QStringList& values, const QString& makeAndModel, const QString& uri)
{
    if (uri.isEmpty())
        return 0;
    int count = 0;
    for (const QString& value : values) {
        if (makeAndModel.compare(value, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

QVector<CupsQueue> cupsQueues()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    QVector<CupsQueue> queues;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        CupsQueue queue;
        queue.name = QString::fromLocal8Bit(dest.name);
        if (const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options))
            queue.model = QString::fromLatin1(model);
        if (const char* uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options))
            queue.uri = QString::fromLatin1(uri);
        queues.append(queue);
    }
    cupsFreeDests(count, dests);
    return queues;
}

void forEachMakerQueue(const QStringList& values, const std::function<void(const QString&)>& onMatch)
{
    const QVector<CupsQueue> queues = cupsQueues();
    for (int i = 0; i < queues.size(); ++i) {
        const CupsQueue& queue = queues[i];
        qDebug() << "i:" << i << "destName:" << queue.name << "printerMakeAndModel:" << queue.model
                 << "printer_uri_isupported:" << queue.uri;
        const int matches = matchingGroupCount(values, queue.model, queue.uri);
        for (int m = 0; m < matches; ++m)
            onMatch(queue.name);
    }
}
