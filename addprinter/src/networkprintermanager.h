// The installer's network printer list: the mDNS, SNMP and SLP searches run
// together and their results are merged by IP address into one list of
// supported printers.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <atomic>

#include "thread_end.h"
#include <mutex>

#include "bonjourdiscovery.h"
#include "snmpdiscovery.h"
#include "srvlocdiscovery.h"

// One network printer of the merged list; it lives while a search reports it.
class NetworkPrinter {
public:
    QString getDisplayStr() const { return displayStr; }
    void setDisplayStr(const QString& text) { displayStr = text; }
    QString getType() const { return type; }
    void setType(const QString& text) { type = text; }
    QString getIpAddress() const { return ipAddress; }
    void setIpAddress(const QString& text) { ipAddress = text; }
    int getPort() const { return port; }
    void setPort(int value) { port = value; }
    QString getHostname() const { return hostname; }
    void setHostname(const QString& text) { hostname = text; }
    // Search name ("Bonjour", "SNMP", "SRVLOC") -> the model text that search reported.
    QMap<QString, QString> getIdentifier() const { return identifier; }
    void setIdentifier(const QString& key, const QString& value) { identifier.insert(key, value); }
    QString getUUID() const { return UUID; }
    void setUUID(const QString& text) { UUID = text; }
    bool getBonjourExist() const { return bonjourExist; }
    void setBonjourExist(bool found) { bonjourExist = found; }
    bool getSnmpExist() const { return snmpExist; }
    void setSnmpExist(bool found) { snmpExist = found; }
    bool getSrvlocExist() const { return srvlocExist; }
    void setSrvlocExist(bool found) { srvlocExist = found; }

private:
    QString displayStr;
    QString type;
    QString ipAddress;
    int port = 0;
    QString hostname;
    QMap<QString, QString> identifier;
    QString UUID;
    bool bonjourExist = false;
    bool snmpExist = false;
    bool srvlocExist = false;
};

// Owns the three searches; its result slots run on the thread that owns it
// (the installer's window thread), its own thread only watches whether the
// searches still run.
class NetworkPrinterManager : public QThread {
    Q_OBJECT
public:
    NetworkPrinterManager();
    ~NetworkPrinterManager() override;

    // Starts the three searches; when the manager's thread is idle, the list
    // is emptied and the thread started.
    void startThread();
    // Ends the watching loop after its current pause; the searches go on.
    void stopThread();
    // True once no search runs (written by the watching loop every 500 ms).
    bool getIsCompleted() const { return m_completed.load(); }
    // The merged list itself: callers copy it and never delete its printers.
    QList<NetworkPrinter*>* getNetworkManager() const { return m_printers; }
    BonjourDiscovery* getBonjourThread() const { return m_bonjour; }
    SNMPDiscovery* getSnmpThread() const { return m_snmp; }
    SrvlocDiscovery* getSrvlocThread() const { return m_srvloc; }

public slots:
    void processingBonjourInfo(QList<BonjourInfo> data);
    void processingSNMPInfo(QList<SNMPInfo> data);
    void processingSrvlocInfo(QList<SrvlocInfo> data);

protected:
    void run() override;

private:
    ThreadEnd m_end;
    QList<NetworkPrinter*>* m_printers;
    std::mutex* m_mutex;
    BonjourDiscovery* m_bonjour;
    SNMPDiscovery* m_snmp;
    SrvlocDiscovery* m_srvloc;
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_completed{false};
};
