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

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs body runs times; body returns the milliseconds on the timer at which
// its list was complete, or a negative number when it was not (then the time
// it took counts). Prints min, median and max.
void measure(const char* what, int runs, const std::function<double(const QElapsedTimer&)>& body)
{
    std::vector<double> took;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        double ms = body(timer);
        if (ms < 0) {
            ++failed;
            ms = elapsedMs(timer);
        }
        took.push_back(ms);
    }
    printf("%-44s median %9.1f ms  (min %9.1f, max %9.1f, %d runs%s)\n", what, median(took),
           *std::min_element(took.begin(), took.end()), *std::max_element(took.begin(), took.end()), runs,
           failed > 0 ? ", some incomplete" : "");
    fflush(stdout);
}

// No run waits longer than this.
const qint64 kRunLimitMs = 120000;

// Runs a search until it emitted its list or its thread has ended (or the
// run limit stops it); the time on the timer at which the list arrived, or
// -1 when none did.
template <typename Search, typename Record>
double runSearch(const QElapsedTimer& timer)
{
    Search search;
    double at = -1;
    QObject context;
    QObject::connect(&search, &Search::completionSignal, &context,
                     [&at, &timer](QList<Record>) { at = elapsedMs(timer); });
    search.startThread();
    QThread& thread = search;
    while (at < 0 && (thread.isRunning() || search.getIsRunning()) && timer.elapsed() < kRunLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    search.stopThread();
    return at;
}

// Runs programs side by side and waits for all of them; the time on the
// timer when the last ended, or -1 when one failed.
double runTogether(const QElapsedTimer& timer, const std::vector<std::vector<std::string>>& commands)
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
    return ok ? elapsedMs(timer) : -1;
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
    measure("mDNS search (BonjourDiscovery)", runs, runSearch<BonjourDiscovery, BonjourInfo>);
    measure("avahi-browse -rt, three types side by side", runs, [](const QElapsedTimer& timer) {
        return runTogether(timer, {{"avahi-browse", "-rtp", "_pdl-datastream._tcp"},
                            {"avahi-browse", "-rtp", "_printer._tcp"},
                            {"avahi-browse", "-rtp", "_ipp._tcp"}});
    });
    measure("SNMP search (SNMPDiscovery)", runs, runSearch<SNMPDiscovery, SNMPInfo>);
    measure("CUPS SNMP backend alone", runs,
            [](const QElapsedTimer& timer) { return runTogether(timer, {{"/usr/lib/cups/backend/snmp"}}); });
    measure("SLP search (SrvlocDiscovery, 3 local addresses)", std::min(runs, 3), runSearch<SrvlocDiscovery, SrvlocInfo>);
    measure("merged list (NetworkPrinterManager)", std::min(runs, 3), [](const QElapsedTimer& timer) {
        NetworkPrinterManager manager;
        manager.startThread();
        while (!manager.getIsCompleted() && timer.elapsed() < kRunLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double at = elapsedMs(timer);
        QCoreApplication::processEvents();
        manager.stopThread();
        return manager.getIsCompleted() && !manager.getNetworkManager()->isEmpty() ? at : -1;
    });
    return network.stop() == 0 ? 0 : 1;
}
