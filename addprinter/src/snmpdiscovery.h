// The SNMP search of the installer: the CUPS SNMP backend lists the network
// printers it finds, and each usable line of its output becomes a record.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

#include "thread_end.h"

// One printer the backend reported.
struct SNMPInfo {
    QString ipAddress;                   // the dotted IPv4 address of the line's socket:// URI
    QString identifier;                  // make and model, composed from the device id
    QMap<QString, QString> keyValueMap;  // "SUMMARYINFO" and "MODEL" (the device id text), when not empty
};
Q_DECLARE_METATYPE(SNMPInfo)

// The CUPS SNMP backend (moved under $KOVREL_ROOT when it is set).
constexpr const char* kCupsSnmpBackend = "/usr/lib/cups/backend/snmp";

// One search per start, on a thread of its own; the records go out once
// per search through completionSignal.
class SNMPDiscovery : public QThread {
    Q_OBJECT
public:
    SNMPDiscovery();
    ~SNMPDiscovery() override;

    // Sets the running flag and starts the thread unless it runs.
    void startThread();
    // Clears the running flag (a running backend is killed) and waits for the thread.
    void stopThread();
    bool getIsRunning() const { return isRunning.load(); }
    void setIsRunning(bool running) { isRunning.store(running); }

    void executeSearch();
    // Runs one program with its arguments (split as Qt splits a command
    // line) and collects its standard output. 0; -1 not started or a
    // non-zero exit (error "Error: " and its standard error); -2 killed at
    // the time limit; -3 killed because the search was stopped.
    int snmpCmd(const QString& command, QString& output, QString& error, int timeoutMs);
    // The backend's device lines as records.
    QList<SNMPInfo> parsePrinterInfo(const QString& output);

signals:
    void completionSignal(QList<SNMPInfo> data);

protected:
    void run() override;

private:
    ThreadEnd m_end;
    std::atomic<bool> isRunning{false};
    QList<SNMPInfo> lastResult;
};
