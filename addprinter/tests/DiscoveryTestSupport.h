// Shared helpers of the discovery tests: the captured debug log, a short clock, a
// collector of search results and many mDNS records.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <chrono>
#include <string>
#include <vector>

#include "bonjourdiscovery.h"
#include "discovery_clock.h"
#include "testing/QtMessageCapture.h"
#include "testing/Waits.h"

namespace discovery_testing {

// Every Qt debug line of the process (runs of blanks folded into one, ends
// trimmed) while it lives; thread-safe.
using LogCapture = kovrel_testing::QtMessageCapture;

// A TCP listener on 127.0.0.1 and an ephemeral port (stored in *port); -1 on failure.
int listenOnLoopback(int backlog, unsigned short* port);

// A listener on 127.0.0.1 that never answers a new connect: its one-place
// queue is taken by a connection of its own. Closes both when destroyed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    unsigned short port() const { return m_port; }
    bool ok() const { return m_ok; }

private:
    int m_listen = -1;
    int m_first = -1;
    unsigned short m_port = 0;
    bool m_ok = false;
};

// Shortens discovery waits by a factor while it is installed.
class ShortClock : public DiscoveryClock {
public:
    enum class Deadlines {
        // Shortened too: for exchanges meant to run out (silent or absent peers).
        Shortened,
        // At full length: for exchanges with peers that answer. Their answer
        // ends the wait at once, and a loaded machine may run the peer (or
        // the test) late by more than a shortened deadline.
        FullLength,
    };
    explicit ShortClock(long divisor = 100, Deadlines deadlines = Deadlines::Shortened);
    ~ShortClock() override;
    std::chrono::nanoseconds real(std::chrono::nanoseconds nominal) override { return nominal / m_divisor; }
    std::chrono::nanoseconds deadline(std::chrono::nanoseconds nominal) override
    {
        return m_deadlines == Deadlines::FullLength ? nominal : real(nominal);
    }

private:
    long m_divisor;
    Deadlines m_deadlines;
    DiscoveryClock* m_previous;
};

// A shortened clock (by 5) that stays allocated while installed: search
// threads may still read it after the test's scope.
struct QuickClock {
    QuickClock() { new ShortClock(5); }
    ~QuickClock() { set_discovery_clock(nullptr); }
};

// Collects what a network search emits, on the main thread, as the
// installer receives it (queued).
template <typename Search, typename Record>
struct SearchCollector {
    explicit SearchCollector(Search& search) : search(search)
    {
        QObject::connect(&search, &Search::completionSignal, &context,
                         [this](QList<Record> data) { results.push_back(data); });
    }
    // Processes events until the search's thread has ended (bounded); whether it has.
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        QThread& thread = search;
        kovrel_testing::waitForStateWith(
            "the search ended", [&] { return !thread.isRunning() && !search.getIsRunning(); },
            static_cast<int>(limit.count()), [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        QCoreApplication::processEvents();
        return !thread.isRunning();
    }
    Search& search;
    QObject context;
    std::vector<QList<Record>> results;
};

// The Qt application of a search test program, with the three search
// result lists registered as the network printer manager registers them.
void startSearchApplication();

// mDNS records as a responder announcing many printer services gives them:
// the three printer service types in turn, perAddress services sharing an
// address (1: each at its own; 3: a name under all three types), one model
// for all or a model text of each address's own (all supported).
QList<BonjourInfo> manyBonjourRecords(int services, int perAddress, bool oneModel);

}  // namespace discovery_testing
