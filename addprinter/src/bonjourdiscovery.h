// The mDNS search of the installer: the printer service types browsed and
// every instance resolved through avahi-client.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

#include <atomic>

#include "thread_end.h"
#include <mutex>
#include <set>
#include <unordered_map>

// One resolved service.
struct BonjourInfo {
    QString name;                // service instance name
    QString type;                // one of the browsed types
    QString hostname;
    QString ipAddress;           // IPv4 or IPv6 text, at most 39 characters
    quint16 port = 0;
    QMap<QString, QString> txt;  // TXT items, key -> value
};
Q_DECLARE_METATYPE(BonjourInfo)

// One resolver of the running search; resolver is null once its result came.
struct ServiceResolver {
    QString name;
    QString type;
    AvahiServiceResolver* resolver = nullptr;
};

// One search per start, on a thread of its own. A search ends when all
// three browsers have reported that they are done for now and no resolver
// is pending, when stopThread asks, or at the time limit (the timer of the
// creating thread: at most 12 ticks of a second).
class BonjourDiscovery : public QThread {
    Q_OBJECT
public:
    BonjourDiscovery();
    ~BonjourDiscovery() override;

    void startThread();
    // Clears the running flag, ends a running search and waits for the thread.
    void stopThread();
    bool getIsRunning() const { return m_running.load(); }

    void executeSearch();

    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags flags, void* userdata);
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                const char* host_name, const AvahiAddress* address, uint16_t port,
                                AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata);

    // Guards the poll handle and the two lists below.
    static std::mutex m_mutex;
    // The records and resolvers of the current search.
    static QList<BonjourInfo> m_printerDevices;
    static QList<ServiceResolver> m_serviceResolvers;
    // Position of each pending resolver in m_serviceResolvers, so that a
    // search over many services stays linear.
    static std::unordered_map<AvahiServiceResolver*, int> m_pendingResolvers;

signals:
    void completionSignal(QList<BonjourInfo> data);

public slots:
    void timeoutAvahi();

protected:
    void run() override;

private:
    // Clears the running flag, ends a running search and waits for the thread.
    void finish();
    ThreadEnd m_end;
    // Ends the search when every browser is done for now and nothing is
    // pending (search thread; m_mutex held).
    void quitWhenComplete();

    std::atomic<bool> m_running{false};
    int m_tick = 0;
    QTimer m_timer;
    AvahiSimplePoll* m_poll = nullptr;
    // Browsers of the running search that reported all for now (or failed).
    std::set<AvahiServiceBrowser*> m_browsersDone;
};
