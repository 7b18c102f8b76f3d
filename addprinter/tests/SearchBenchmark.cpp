// Time to a complete list of each network search against the printer of the
// search tests, in a private network namespace, beside the reference tools:
// avahi-browse -rt (the three service types at once) and the CUPS SNMP
// backend run alone. Real durations; not a test.
//
// addprinter_search_benchmark [runs]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PrinterNetwork.h"
#include "networkprintermanager.h"
#include "testing/TestEnv.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times one run of body in milliseconds, runs times; prints min, median and max.
void measure(const char* what, int runs, const std::function<bool()>& body)
{
    std::vector<double> took;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!body())
            ++failed;
        took.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    printf("%-44s median %9.1f ms  (min %9.1f, max %9.1f, %d runs%s)\n", what, median(took),
           *std::min_element(took.begin(), took.end()), *std::max_element(took.begin(), took.end()), runs,
           failed > 0 ? ", some incomplete" : "");
    fflush(stdout);
}

// No run waits longer than this.
const qint64 kRunLimitMs = 120000;

// Runs a search thread until its thread has ended (or the run limit stops
// it); true when it emitted a list.
template <typename Search, typename Record>
bool runSearch(Search& search)
{
    bool emitted = false;
    QObject context;
    QObject::connect(&search, &Search::completionSignal, &context, [&emitted](QList<Record>) { emitted = true; });
    QElapsedTimer limit;
    limit.start();
    search.startThread();
    QThread& thread = search;
    while ((thread.isRunning() || search.getIsRunning()) && limit.elapsed() < kRunLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (thread.isRunning())
        search.stopThread();
    QCoreApplication::processEvents();
    return emitted;
}

// Runs programs side by side and waits for all of them.
bool runTogether(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<pid_t> pids;
    for (const auto& argv : commands) {
        const kovrel_testing::ExecVectors exec(argv);
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            execvp(exec.argv()[0], exec.argv());
            _exit(127);
        }
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QCoreApplication app(argc, argv);
    qRegisterMetaType<QList<SNMPInfo>>("QList<SNMPInfo>");
    qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
    qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    discovery_testing::PrinterNetwork network;
    network.start();
    if (!network.up || !network.mdns) {
        fprintf(stderr, "no private network with a printer: %s\n", network.why.c_str());
        return 2;
    }
    printf("time to a complete list, printer in a private network namespace\n");
    measure("mDNS search (BonjourDiscovery)", runs, []() {
        BonjourDiscovery search;
        return runSearch<BonjourDiscovery, BonjourInfo>(search);
    });
    measure("avahi-browse -rt, three types side by side", runs, []() {
        return runTogether({{"avahi-browse", "-rtp", "_pdl-datastream._tcp"},
                            {"avahi-browse", "-rtp", "_printer._tcp"},
                            {"avahi-browse", "-rtp", "_ipp._tcp"}});
    });
    measure("SNMP search (SNMPDiscovery)", runs, []() {
        SNMPDiscovery search;
        return runSearch<SNMPDiscovery, SNMPInfo>(search);
    });
    measure("CUPS SNMP backend alone", runs, []() { return runTogether({{"/usr/lib/cups/backend/snmp"}}); });
    measure("SLP search (SrvlocDiscovery, 3 local addresses)", std::min(runs, 3), []() {
        SrvlocDiscovery search;
        return runSearch<SrvlocDiscovery, SrvlocInfo>(search);
    });
    measure("merged list (NetworkPrinterManager)", std::min(runs, 3), []() {
        NetworkPrinterManager manager;
        QElapsedTimer limit;
        limit.start();
        manager.startThread();
        while (!manager.getIsCompleted() && limit.elapsed() < kRunLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        manager.stopThread();
        return manager.getIsCompleted() && !manager.getNetworkManager()->isEmpty();
    });
    return network.stop() == 0 ? 0 : 1;
}
