// The SLP search of the installer: the SLP printer attribute request from
// every local address, the printers' replies collected and turned into records.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

#include "thread_end.h"

// One printer reply.
struct SrvlocInfo {
    QString hostname;                    // attribute printer-name
    QMap<QString, QString> keyValueMap;  // the items of attribute ieee-1284-device-id
    QString ipAddress;                   // from src-ip-addr, xx-ip-addr or x-ip-addr
    QString macAddress;                  // attribute x-mac-addr
};
Q_DECLARE_METATYPE(SrvlocInfo)

// One local address to search from.
struct NetworkInterface {
    QString ipAddress;  // as the system's address-to-text conversion prints it
    int ipVersion = 0;  // 4 or 6
    QString interfaceName;
};

// One search per start, on a thread of its own; the records go out once
// per search through completionSignal.
class SrvlocDiscovery : public QThread {
    Q_OBJECT
public:
    SrvlocDiscovery();
    ~SrvlocDiscovery() override;

    void startThread();
    // Clears the running flag and waits for the thread (the receive loop
    // notices within one receive time-out).
    void stopThread();
    bool getIsRunning() const { return isRunning.load(); }
    void setIsRunning(bool running) { isRunning.store(running); }

    void executeSearch();
    // The search over all local addresses: the distinct replies, one per line.
    QString sendSrvlocRequests(int timeoutMs);
    QList<NetworkInterface> getLocalNetworkInterfaces();
    // Request and replies on one address; 0, or a negative failure code.
    int handleSrvlocRequest(const NetworkInterface& iface, int timeoutMs, QString& replies);
    QList<SrvlocInfo> parsePrinterInfo(const QString& text);

signals:
    void completionSignal(QList<SrvlocInfo> data);

protected:
    void run() override;

private:
    ThreadEnd m_end;
    std::atomic<bool> isRunning{false};
    QList<SrvlocInfo> lastResult;
};
