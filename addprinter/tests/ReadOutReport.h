// What one read-out of installable options reported, caught where the add thread's signals are emitted.
#pragma once

#include <string>
#include <vector>

#include "adddevice.h"

namespace discovery_testing {

struct ReadOutReport {
    std::vector<std::string> order;  // "complete", "close"
    QVector<AddData> records;
    std::vector<std::string> options;
};

// Runs getPrnComponent for one record on the calling thread, as the add thread runs it.
inline ReadOutReport readOutRecord(const AddData& record)
{
    ReadOutReport report;
    AddDevice worker;
    QObject::connect(&worker, &AddDevice::sendDisComplete, &worker,
                     [&report](QVector<AddData> records, QVector<QString> options) {
                         report.order.push_back("complete");
                         report.records = records;
                         for (const QString& o : options)
                             report.options.push_back(o.toStdString());
                     },
                     Qt::DirectConnection);
    QObject::connect(&worker, &AddDevice::closeSearch, &worker, [&report]() { report.order.push_back("close"); },
                     Qt::DirectConnection);
    worker.getPrnComponent({record});
    return report;
}

}  // namespace discovery_testing
