// The network printer merge of many mDNS records, as a responder announcing
// thousands of printer services gives them: the three printer service types
// in turn, each service (or each name's three services) at an address of its
// own. Prints the merge's own milliseconds; farm-bench-style tools time the
// whole process. Not a test.
//
// addprinter_merge_benchmark [services] [per-address] [one-model]
//   services     records of the result (default 3003)
//   per-address  services that share an address (default 1; 3: a name under all three types)
//   one-model    1: every service reports one model (default); 0: each address a model text of its own
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "DiscoveryTestSupport.h"
#include "networkprintermanager.h"

int main(int argc, char** argv)
{
    const int services = argc > 1 ? std::max(1, atoi(argv[1])) : 3003;
    const int perAddress = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    const bool oneModel = argc > 3 ? atoi(argv[3]) != 0 : true;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QList<BonjourInfo> records = discovery_testing::manyBonjourRecords(services, perAddress, oneModel);
    const int addresses = (services + perAddress - 1) / perAddress;
    NetworkPrinterManager manager;
    QElapsedTimer timer;
    timer.start();
    manager.processingBonjourInfo(records);
    const qint64 first = timer.elapsed();
    timer.restart();
    manager.processingBonjourInfo(records);
    printf("%d records, %d printers: merge %lld ms, again %lld ms\n", int(records.size()),
           int(manager.getNetworkManager()->size()), static_cast<long long>(first),
           static_cast<long long>(timer.elapsed()));
    return manager.getNetworkManager()->size() == addresses ? 0 : 1;
}
