// The real snmpd of the discovery tests: configuration, start and stop.
#include "SnmpAgent.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace discovery_testing {

// Both argument lists must agree with the rocommunity and createUser lines that SnmpAgent::start()
// writes; a phrase changed in one place alone makes the agent refuse the request.
const std::vector<std::string> kSnmpgetV1{"-v1", "-c", "public"};
const std::vector<std::string> kSnmpgetV3{"-v3", "-u", "Mibagent_q7", "-l", "authPriv", "-a", "MD5",
                                          "-A", "gravel_sign_lock", "-x", "DES", "-X", "gravel_hide_lock"};

std::vector<SnmpObject> printerObjects(const std::string& deviceId, const std::string& description)
{
    // V3GetEqualsWhatSnmpgetReads relies on the first value being 14 bytes long with AC as its
    // second byte, so change the two together.
    return {
        {"1.3.6.1.4.1.52841.1.1.3.16.2", "octet", "00 AC FF 95 00 01 02 00 7F 80 FE FF 41 42"},
        {"1.3.6.1.4.1.52841.1.1.3.16.1", "octet", "01 02 03 00 00 C8 10 20 30 40 50 60 70 80 90 A0 B0 C0 D0 E0 F0 FF"},
        {"1.3.6.1.4.1.52841.1.1.3.16.3", "string", ""},
        {"1.3.6.1.4.1.52841.10.4.2", "octet", "46 82 00 01 FF 00 10"},
        {"1.3.6.1.4.1.52841.10.4.3", "integer", "1234"},
        {"1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1", "string", deviceId},
        {"1.3.6.1.2.1.25.3.2.1.2.1", "objectid", ".1.3.6.1.2.1.25.3.1.5"},
        {"1.3.6.1.2.1.25.3.2.1.3.1", "string", description},
    };
}

SnmpAgent::~SnmpAgent()
{
    // stop() does nothing when the agent was not started or has been stopped already, so an
    // explicit stop() before this is fine.
    stop();
}

bool SnmpAgent::start(const std::string& folder, const std::vector<SnmpObject>& objects, std::string* why)
{
    const std::string persist = folder + "/agent-persist";
    const std::string config = folder + "/snmpd.conf";
    mkdir(persist.c_str(), 0700);
    std::ostringstream conf;
    conf << "agentAddress udp:161,udp6:161\n"
            "rocommunity public\n"
            "rocommunity6 public\n"
            "createUser Mibagent_q7 MD5 \"gravel_sign_lock\" DES \"gravel_hide_lock\"\n"
            "rouser Mibagent_q7 priv\n";
    // Each object is held by the agent itself and registered on its own, so
    // that it wins over the agent's own modules. A GET is answered from
    // memory at once, as a printer answers: no helper program is started
    // per request, which on a loaded machine could take longer than the
    // installer's query time-out.
    for (const SnmpObject& o : objects) {
        // Octet values lose their blanks here: "00 AC FF" becomes 00ACFF and is written below as
        // 0x00ACFF. An empty value is written as a pair of quotes instead.
        std::string hex;
        if (o.type == "octet") {
            std::istringstream bytes(o.value);
            std::string byte;
            while (bytes >> byte)
                hex += byte;
        }
        // The leading dot makes the object id absolute. It is added here because SnmpObject::oid
        // is kept without one.
        conf << "override ." << o.oid << " ";
        if (o.type == "octet")
            conf << "octet_str " << (hex.empty() ? std::string("\"\"") : "0x" + hex);
        else if (o.type == "string")
            conf << "octet_str \"" << o.value << "\"";
        else if (o.type == "integer")
            conf << "integer " << o.value;
        else
            conf << "object_id " << o.value;
        conf << "\n";
    }
    // The configuration must be complete on disk before the fork, since the child reads it as soon
    // as it runs.
    kovrel_testing::writeFile(config, conf.str());

    // -f keeps snmpd in the foreground, so that m_pid is the agent itself and not a parent that
    // exits at once; the wait below and stop() depend on that. -C with -c makes it read this
    // configuration alone. The vectors are built before the fork, which leaves the child little to
    // do before exec.
    kovrel_testing::ExecVectors exec({"snmpd", "-f", "-Lo", "-C", "-c", config},
                                     {{"SNMP_PERSISTENT_DIR", persist}, {"MIBS", ""}, {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
    m_pid = fork();
    if (m_pid == 0) {
        // The agent ends with the process that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvpe("snmpd", exec.argv(), exec.envp());
        // Reached only when exec fails. The parent then finds the child ended in its wait below.
        // _exit leaves out the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    if (m_pid < 0) {
        if (why != nullptr)
            *why = "fork failed";
        return false;
    }
    // The agent serves once it holds UDP port 161 (IPv4 and IPv6).
    bool held = false;
    // Tells an agent that ended early, for example after a failed exec, from one that is merely
    // slow, so the wait can stop before its 10 seconds are over.
    bool ended = false;
    const ::testing::AssertionResult up = kovrel_testing::waitForState("snmpd holding UDP port 161", [&] {
        int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(161);
        // The port counts as held only when bind reports EADDRINUSE. Another failure, such as a
        // missing privilege for a port below 1024, must not pass for a running agent.
        held = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        close(probe);
        int status = 0;
        // WNOHANG keeps the poll from blocking on a living child. When the child has ended, this
        // call also reaps it, and its process id is then free for reuse.
        ended = !held && waitpid(m_pid, &status, WNOHANG) == m_pid;
        return held || ended;
    }, 10000, 50);
    if (held)
        return true;
    // The child is already reaped, so the id is forgotten; otherwise stop() would send a signal to
    // whatever process has that number now. After a plain time-out m_pid is kept, and stop() or
    // the destructor ends the agent.
    if (ended)
        m_pid = -1;
    if (why != nullptr)
        *why = std::string("snmpd did not come up: ") + (ended ? "it ended" : up.message());
    return false;
}

void SnmpAgent::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waiting for the end, and not just signalling, leaves no zombie, and UDP port 161 is released
    // before stop() returns.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void isolateSnmpClient(const std::string& folder)
{
    const std::string conf = folder + "/client-conf";
    const std::string root = folder + "/root";
    // mkdir makes one level at a time, so root has to exist before its tmp folder.
    mkdir(conf.c_str(), 0700);
    mkdir(root.c_str(), 0700);
    mkdir((root + "/tmp").c_str(), 0700);
    setenv("SNMPCONFPATH", conf.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (folder + "/client-persist").c_str(), 1);
    setenv("MIBS", "", 1);
    setenv("HOME", folder.c_str(), 1);
    setenv("KOVREL_ROOT", root.c_str(), 1);
}

std::vector<unsigned char> snmpgetBytes(const std::vector<std::string>& security, const std::string& peer,
                                        const std::string& oid)
{
    // -Ox prints strings in hex even when they are readable text, such as the device id, so that
    // the marker searched for below is there. With -r 2 and -t 2 a silent peer costs three tries
    // of two seconds, about six in all.
    std::vector<std::string> argv{"snmpget", "-On", "-Ox", "-r", "2", "-t", "2"};
    argv.insert(argv.end(), security.begin(), security.end());
    argv.push_back(peer);
    argv.push_back(oid);
    std::string out;
    if (kovrel_testing::runProgram(argv, &out) != 0)
        return {};
    const std::string marker = "Hex-STRING: ";
    const size_t at = out.find(marker);
    if (at == std::string::npos)
        return {};
    // Reading by >> skips line breaks as well as blanks, so a long value that snmpget prints over
    // several lines is read whole: "00 AC" gives the bytes 0x00 and 0xAC.
    std::istringstream hex(out.substr(at + marker.size()));
    std::vector<unsigned char> bytes;
    std::string token;
    while (hex >> token)
        bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
    return bytes;
}

namespace {

// Peer body: the agent with its own configuration and persistent folder.
int agentPeer(kovrel_testing::PeerNamespace& peer, const std::string& folder)
{
    SnmpAgent agent;
    std::string why;
    const bool up = agent.start(folder, printerObjects("MFG:Kovrel;MDL:RX6120DN;CLS:PRINTER;", "Kovrel RX6120DN"),
                                &why);
    // Ready is reported even when the agent failed to start. The failure reaches the test program
    // later as exit code 3, which AgentNetwork::stop() returns.
    peer.ready();
    while (!kovrel_testing::PeerNamespace::stopRequested())
        usleep(20000);
    // Leaving the function destroys agent, whose destructor stops snmpd before the peer ends.
    return up ? 0 : 3;
}

}  // namespace

void AgentNetwork::start(const kovrel_testing::PeerNamespace::Link& link)
{
    // The client is isolated before anything can fail, so the variables, KOVREL_ROOT among them,
    // are set even where no namespace can be made and the agent tests are skipped.
    isolateSnmpClient(dir.path());
    if (!kovrel_testing::enterNewNetworkNamespace(&why))
        return;
    const std::string folder = dir.file("agent");
    mkdir(folder.c_str(), 0700);
    // folder is captured by value, so the peer body does not depend on this function's local
    // variable.
    up = peer.start(link, [folder](kovrel_testing::PeerNamespace& p) { return agentPeer(p, folder); }, &why);
}

int AgentNetwork::stop()
{
    // Without a running peer there is nothing to end, and 0 keeps the check in a test program's
    // TearDown from failing where the tests were skipped.
    return up ? peer.stop() : 0;
}

}  // namespace discovery_testing
