// The network printer of the search tests and benchmark: the peer's services and the test's own set-up.
#include "PrinterNetwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "SnmpAgent.h"
#include "aclsim/AclPrinterSim.h"
#include "slpresponder/SlpResponder.h"
#include "testing/TestEnv.h"

using kovrel_testing::PeerNamespace;
using kovrel_testing::PrivateAvahi;
using kovrel_testing::SlpResponder;

namespace discovery_testing {

const char* const kLocalLink = "nsr0";
const char* const kPeerLink = "nsr1";
const char* const kPrinterModel = "Kovrel RX6120DN";

namespace {

// The CUPS SNMP backend.
const char* const kBackend = "/usr/lib/cups/backend/snmp";

std::string slpText(const std::string& name, const std::string& address, const std::string& mac,
                     const std::string& model)
{
    return "(printer-name=" + name + "),(x-ip-addr=" + address + "),(x-mac-addr=" + mac +
           "),(ieee-1284-device-id=MFG:Kovrel;MDL:" + model + ";CID:Kovrel " + model + ";)";
}

// SLP answers: over IPv4 the supported printer (twice) and an unsupported
// one; over IPv6 a printer that first names the address it answers from
// and then, under the same MAC, does not.
std::vector<SlpResponder::Bytes> slpAnswers(const SlpResponder::Request& request)
{
    // Requests from addresses that single tests add: a flood of short
    // datagrams, and a 99-byte datagram before a 100-byte one.
    if (request.source == "10.75.0.11")
        return std::vector<SlpResponder::Bytes>(400, SlpResponder::Bytes(60, 'x'));
    if (request.source == "10.75.0.12")
        return {SlpResponder::attributeReply("(printer-name=short)", 99),
                SlpResponder::attributeReply("(printer-name=long)", 100)};
    if (request.family == 4) {
        const SlpResponder::Bytes p2 = SlpResponder::attributeReply(slpText("P2", "10.75.0.2", "BB-02", "RX6120DN"), 100);
        return {p2, p2, SlpResponder::attributeReply(slpText("P3", "10.75.0.3", "BB-03", "ZZ-9999"), 100)};
    }
    return {SlpResponder::attributeReply(slpText("P6", "fe80::2", "00::2A", "ZZ-6"), 100),
            SlpResponder::attributeReply("(printer-name=P6b),(x-ip-addr=v6),(x-mac-addr=00::2A)", 100)};
}

// Peer body: the printer's services.
int printerPeer(PeerNamespace& peer, const std::string& folder, uint16_t optionBits, int replyDelayMs)
{
    // The only link-local address of the peer is fe80::2, so that answers come from it.
    kovrel_testing::runIp({"-6", "addr", "flush", "dev", kPeerLink, "scope", "link"});
    kovrel_testing::runIp({"addr", "add", "fe80::2/64", "dev", kPeerLink});
    std::string why;
    discovery_testing::SnmpAgent agent;
    const std::string agentFolder = folder + "/agent";
    mkdir(agentFolder.c_str(), 0700);
    if (!agent.start(agentFolder,
                     discovery_testing::printerObjects("MFG:Kovrel;MDL:RX6120DN;CLS:PRINTER;", kPrinterModel), &why))
        return 2;
    // The backend names a printer by the port it answers on (AppSocket); the
    // installer reads the installable options there.
    kovrel_testing::AclPrinterSim socketPort("key");
    kovrel_testing::AclPrinterSim::Options ports;
    ports.sites.resize(1);
    ports.sites[0].options = optionBits;
    ports.sites[0].replyDelayMs = replyDelayMs;
    ports.ports = {9100};
    if (!socketPort.start(ports, &why))
        return 3;
    SlpResponder slp;
    SlpResponder::Options so;
    so.interface6 = kPeerLink;
    so.answer = slpAnswers;
    so.interval = std::chrono::milliseconds(5);
    so.logFile = folder + "/slp.log";
    if (!slp.start(so, &why))
        return 4;
    PrivateAvahi avahi;
    const std::string avahiFolder = folder + "/peer-avahi";
    mkdir(avahiFolder.c_str(), 0700);
    PrivateAvahi::Options ao;
    ao.folder = avahiFolder;
    ao.hostName = "kvpeer";
    ao.interfaces = {kPeerLink};
    const std::vector<std::string> txt{"usb_MFG=Kovrel", "usb_MDL=RX6120DN", "UUID=uuid-2", "note=a=b", "flag"};
    const bool announced =
        PrivateAvahi::available() && avahi.start(ao, &why) && avahi.publishAddress("kvp2.local", "10.75.0.2", &why) &&
        avahi.publishAddress("kvp3.local", "10.75.0.3", &why) && avahi.publishAddress("kvlo.local", "127.0.0.1", &why) &&
        avahi.publish(kPrinterModel, "_pdl-datastream._tcp", 9100, txt, "kvp2.local", &why) &&
        avahi.publish(kPrinterModel, "_printer._tcp", 515, {"product=(Kovrel RX6120DN)"}, "kvp2.local", &why) &&
        avahi.publish(kPrinterModel, "_ipp._tcp", 631, txt, "kvp2.local", &why) &&
        avahi.publish("Kovrel ZZ-9999", "_ipp._tcp", 631, {"usb_MFG=Kovrel", "usb_MDL=ZZ-9999"}, "kvp3.local", &why) &&
        avahi.publish("Loopback Printer", "_ipp._tcp", 631, {"usb_MFG=Kovrel", "usb_MDL=RX6147QN"}, "kvlo.local",
                      &why);
    if (!announced)
        kovrel_testing::writeFile(folder + "/peer-avahi.failed", why);
    peer.ready();
    while (!PeerNamespace::stopRequested())
        usleep(20000);
    avahi.stop();
    slp.stop();
    socketPort.stop();
    agent.stop();
    return 0;
}

}  // namespace

void PrinterNetwork::start()
{
    // No client of this process may reach the machine's own bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
    discovery_testing::isolateSnmpClient(dir.path());
    // The real backend under the test's root, with a configuration of the test's own.
    const std::string backends = dir.file("root/usr/lib/cups/backend");
    kovrel_testing::runProgram({"mkdir", "-p", backends, dir.file("cups")});
    symlink(kBackend, (backends + "/snmp").c_str());
    kovrel_testing::writeFile(dir.file("cups/snmp.conf"), "Address 10.75.0.2\nCommunity public\nMaxRunTime 20\n");
    setenv("CUPS_SERVERROOT", dir.file("cups").c_str(), 1);
    if (!kovrel_testing::enterNewNetworkNamespace(&why))
        return;
    PeerNamespace::Link link;
    link.localName = kLocalLink;
    link.peerName = kPeerLink;
    link.localAddresses = {"10.75.0.1/24", "fe80::1/64"};
    link.peerAddresses = {"10.75.0.2/24", "10.75.0.3/24"};
    const std::string folder = dir.path();
    const uint16_t bits = optionBits;
    const int delay = optionsReplyDelayMs;
    up = peer.start(link, [folder, bits, delay](PeerNamespace& p) { return printerPeer(p, folder, bits, delay); },
                    &why);
    if (!up)
        return;
    mdns = startOwnAvahi(dir, kLocalLink, avahi, why);
}

bool startOwnAvahi(const kovrel_testing::TempDir& folder, const char* link, PrivateAvahi& avahi, std::string& why)
{
    const std::string own = folder.file("own-avahi");
    mkdir(own.c_str(), 0700);
    PrivateAvahi::Options o;
    o.folder = own;
    o.interfaces = {link};
    std::string reason;
    if (access(folder.file("peer-avahi.failed").c_str(), F_OK) == 0 || !avahi.start(o, &reason)) {
        why = "no private avahi-daemon: " + reason + kovrel_testing::readFile(folder.file("peer-avahi.failed"));
        return false;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress().c_str(), 1);
    return true;
}

int PrinterNetwork::stop()
{
    avahi.stop();
    return up ? peer.stop() : 0;
}

}  // namespace discovery_testing
