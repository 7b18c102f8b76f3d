// The network printer of the search tests and the search benchmark, in a
// peer network namespace: the real snmpd, a socket port the CUPS SNMP
// backend probes, an SLP responder, and mDNS services announced by a private
// avahi-daemon; and the test's own private avahi-daemon and backend set-up.
#pragma once

#include <cstdint>
#include <string>

#include "avahi/PrivateAvahi.h"
#include "netns/NetNamespace.h"
#include "testing/TempDir.h"

namespace discovery_testing {

// The link between the test's namespace (10.75.0.1, fe80::1) and the
// printer's (10.75.0.2, 10.75.0.3, fe80::2).
extern const char* const kLocalLink;
extern const char* const kPeerLink;
// The supported printer at 10.75.0.2; 10.75.0.3 answers as an unsupported one.
extern const char* const kPrinterModel;

// Starts the process's own avahi-daemon on the test's end of the link, unless
// the peer's daemon failed (it leaves "peer-avahi.failed" in folder), and points
// DBUS_SYSTEM_BUS_ADDRESS at it; otherwise false, with the reason in why.
bool startOwnAvahi(const kovrel_testing::TempDir& folder, const char* link, kovrel_testing::PrivateAvahi& avahi,
                   std::string& why);

struct PrinterNetwork {
    kovrel_testing::TempDir dir{"addprinter-search"};
    kovrel_testing::PeerNamespace peer;
    kovrel_testing::PrivateAvahi avahi;
    // What the printer's command channel on port 9100 reports to the
    // installable-options request, and how long it takes to answer (set before start()).
    uint16_t optionBits = 0;
    int optionsReplyDelayMs = 0;
    bool up = false;    // the peer serves
    bool mdns = false;  // both avahi-daemons run
    std::string why;

    // Moves the process into a new network namespace (call before threads
    // start), starts the printer's peer and the process's own avahi-daemon,
    // and points the process at them: DBUS_SYSTEM_BUS_ADDRESS, the net-snmp
    // client folders, KOVREL_ROOT with the real CUPS SNMP backend under it,
    // CUPS_SERVERROOT with the backend's configuration (it asks 10.75.0.2).
    void start();
    // Ends the process's daemon and the peer; the peer's exit code.
    int stop();
    // The file the peer's SLP responder logs requests to.
    std::string slpLog() const { return dir.file("slp.log"); }
};

}  // namespace discovery_testing
