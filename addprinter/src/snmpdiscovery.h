// The SNMP search of the installer: the CUPS SNMP backend lists the network
// printers it finds, and each usable line of its output becomes a record.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <string>

#include "repeating_search.h"

// One printer the backend reported.
struct SNMPInfo {
    QString ipAddress;                   // the dotted IPv4 address of the line's socket:// URI
    QString identifier;                  // make and model, composed from the device id
    QMap<QString, QString> keyValueMap;  // "SUMMARYINFO" and "MODEL" (the device id text), when not empty
};
Q_DECLARE_METATYPE(SNMPInfo)

// The backend's standard output as it arrives, kept within bounds: a line
// of more than kLineLimit bytes is dropped whole, nothing after a NUL byte
// counts, and once kKeptLimit bytes are kept the rest is dropped. A device
// line of the backend is well under 2 KiB. Linear in the bytes fed.
class BackendOutput {
public:
    static constexpr size_t kLineLimit = 16 * 1024;
    static constexpr size_t kKeptLimit = 1024 * 1024;

    void feed(const char* data, size_t size);
    // What was kept, decoded as UTF-8 (a last line without line end included).
    QString text() const;
    // Lines dropped for their length, and whether the total bound was reached.
    size_t droppedLines() const { return m_dropped + (m_overlong ? 1 : 0); }
    bool full() const { return m_full; }

private:
    void endLine(bool withLineEnd);

    std::string m_kept;     // complete lines, each with its line end
    std::string m_line;     // the line being received
    bool m_overlong = false;  // the line being received is dropped
    bool m_ended = false;     // a NUL byte came
    bool m_full = false;
    size_t m_dropped = 0;
};

// One search per start, on a thread of its own; the records go out once
// per search through completionSignal. A stop kills a running backend.
class SNMPDiscovery : public RepeatingSearch {
    Q_OBJECT
public:
    SNMPDiscovery();
    ~SNMPDiscovery() override;

    void executeSearch() override;
    // Runs one program with its arguments (split as Qt splits a command
    // line) and collects its standard output. 0; -1 not started or a
    // non-zero exit (error "Error: " and its standard error); -2 killed at
    // the time limit; -3 killed because the search was stopped.
    int snmpCmd(const QString& command, QString& output, QString& error, int timeoutMs);
    // The backend's device lines as records.
    QList<SNMPInfo> parsePrinterInfo(const QString& output);

signals:
    void completionSignal(QList<SNMPInfo> data);

private:
    QList<SNMPInfo> lastResult;
};
