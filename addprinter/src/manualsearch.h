// The typed-address query of the add-printer page: the device id over SNMP (ManualSearch) and the device URI for the chosen protocol.
#pragma once

#include <QString>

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
