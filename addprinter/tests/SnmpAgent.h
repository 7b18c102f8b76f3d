// The real snmpd as a printer's SNMP agent in the discovery tests, and snmpget's view of it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "netns/NetNamespace.h"
#include "testing/TempDir.h"

namespace discovery_testing {

// One object the agent serves (from its own memory).
struct SnmpObject {
    std::string oid;    // numeric, without a leading dot
    std::string type;   // "octet" (value: hex bytes separated by blanks), "string" (no '"' in it), "integer", "objectid"
    std::string value;
};

// The printer objects most tests serve: the two information blocks (binary,
// with zero and high bytes), the device id, the 4682 block, an INTEGER and
// an empty string, and the host-resources rows by which the CUPS SNMP
// backend recognises a printer (device type, description).
std::vector<SnmpObject> printerObjects(const std::string& deviceId, const std::string& description);

// The real snmpd, started in the caller's network namespace (a peer body or
// a test namespace): SNMPv1 community "public" (IPv4 and IPv6) and the
// SNMPv3 user "Mibagent_q7" (MD5 "gravel_sign_lock", DES "gravel_hide_lock"),
// serving the objects; its configuration and data live in folder.
class SnmpAgent {
public:
    SnmpAgent() = default;
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    // Returns once the agent holds UDP port 161 (false after 10 s, or when it cannot start).
    bool start(const std::string& folder, const std::vector<SnmpObject>& objects, std::string* why);
    void stop();

private:
    pid_t m_pid = -1;
};

// Points the process's net-snmp (the library and snmpget) and KOVREL_ROOT
// into folder, so that no configuration or data of the machine is read or
// written: SNMPCONFPATH, SNMP_PERSISTENT_DIR, MIBS (none), HOME, and
// KOVREL_ROOT = folder/root with its tmp folder. Call before threads start.
void isolateSnmpClient(const std::string& folder);

// The agent serving printerObjects() of the supported printer in a peer
// network namespace, for a test program's environment.
struct AgentNetwork {
    explicit AgentNetwork(const char* folderName) : dir(folderName) {}
    kovrel_testing::TempDir dir;
    kovrel_testing::PeerNamespace peer;
    bool up = false;  // the peer serves
    std::string why;

    // Isolates the net-snmp client in dir (isolateSnmpClient), moves the
    // process into a new network namespace (call before threads start) and
    // starts the agent in a peer over link.
    void start(const kovrel_testing::PeerNamespace::Link& link);
    // Ends the peer; its exit code (0 when the agent had come up).
    int stop();
};

// The security arguments of snmpget for the agent's community and v3 user.
extern const std::vector<std::string> kSnmpgetV1;
extern const std::vector<std::string> kSnmpgetV3;

// The value bytes that snmpget reports for the object (read from its hex
// form); empty when snmpget fails or the value is no string.
std::vector<unsigned char> snmpgetBytes(const std::vector<std::string>& security, const std::string& peer,
                                        const std::string& oid);

}  // namespace discovery_testing
