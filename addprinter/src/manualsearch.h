// The typed-address query of the add-printer page: the device id over SNMP (ManualSearch) and the device URI for the chosen protocol.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <vector>

#include "passgate.h"

Q_DECLARE_METATYPE(std::vector<unsigned char>)

// The search thread of a typed address: asks the printer for its IEEE 1284
// device id over SNMP (version 1 with the setting's community; failing that,
// with the SNMP settings the printer reports over its command channel, or
// with the fixed SNMPv3 query user when it reports none), then emits
// sendDisplayUI with the reply bytes (empty when no query succeeded) and
// closeSearch. Runs passes while requests wait, pausing 500 ms after each.
class ManualSearch : public QThread {
    Q_OBJECT
public:
    explicit ManualSearch(QObject* parent = nullptr);
    // Waits for a running pass to end.
    ~ManualSearch() override;

    // Hands the address over for the next pass and makes sure a pass will
    // take it: the thread is started unless it is running and will look again.
    void search(const QString& address);
    // Whether a request waits for a pass.
    bool getIsRunning() const;
    // One search for the address, on the calling thread.
    void searchSnmpData(QString address);

signals:
    void sendDisplayUI(std::vector<unsigned char> data);
    void closeSearch();

protected:
    void run() override;

private:
    // Takes the waiting address; false (and the thread is to end) when none waits.
    bool takeAddress(QString* address);

    PassGate m_gate;
    bool m_running = false;  // a request waits
    QString m_address;
};

// Protocol indexes of the manual page.
enum ManualProtocol { kProtocolAppSocket = 0, kProtocolLpd = 1, kProtocolIpp = 2, kProtocolIpps = 3 };

// Tests the connection to a typed printer and forms its device URI.
// printerName is the model (product name), port the port text, address the
// stored typed address (an IPv6 address in square brackets), protocol the
// index above, typedText the address as typed (no brackets).
// AppSocket and LPD: a TCP connect to typedText:port (for IPv6, again over
// the interface indexes 0-64); uri is "socket://" or "lpd://" with the
// address (a link-local one with "+" and its interface name) and the port,
// written whatever the test gave; the result is the test's.
// IPP and IPPS: a Get-Printer-Attributes request on the IPP port; uri is the
// first printer-uri-supported value of the protocol's scheme ("%" of a
// link-local zone as "+"), or for the models that need it "ipps://" with the
// address and the port. False, uri unwritten, when the connection or the
// request fails.
bool getDeviceUriForManual(QString printerName, QString port, QString address, int protocol, QString& uri,
                           QString typedText);
