// A network printer's command channel (ACL) for tests, on TCP ports 9120 and 9100.
//
// The simulator reads request frames (the PJL exit sequence, "@PJL ENTER
// LANGUAGE=ACL", a 16-byte command block, an optional payload, the exit
// sequence again) and answers them the way its site is set up: a 16-byte
// reply header and, for the SNMP settings request 0xFFA1, a body enciphered
// with its own RC4 under the key it was given. Sites can also stall, close
// at once, send a short header or a short body, and keep port 9120 shut
// until an SLP request was seen. Run it inside a network namespace the test
// made (the ports are fixed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovrel_testing {

class AclPrinterSim {
public:
    using Bytes = std::vector<unsigned char>;

    enum class Reply {
        Answer,       // header, then the body the header announces
        Stall,        // reads the frame and never answers
        Close,        // closes the connection as soon as it is accepted
        ShortHeader,  // 10 bytes of the header, then closes
        ShortBody,    // the header, half the announced body, then closes
    };

    // One address the simulator serves, and how.
    struct Site {
        std::string address = "0.0.0.0";  // an IPv4 or IPv6 address ("::" for every IPv6 address)
        Reply reply = Reply::Answer;
        int result = 1;                    // header bytes 4-5
        int bodyLength = 256;              // 0xFFA1: body length in header bytes 6-7
        // The 0xFFA1 body: protocol byte, then community, two further texts,
        // v3 user, auth and priv pass phrases, each in a field of 32 bytes (a
        // 256-byte body) or 64 bytes (any other length), cut to bodyLength.
        uint8_t protocol = 4;
        std::vector<std::string> texts = {"public", "", "", "user", "authpass", "privpass"};
        uint16_t options = 0;              // 0xFF95: option bits, header bytes 6-7 low byte first
        bool settingsAfterSlp = false;     // port 9120 stays shut until slpSeen()
        int replyDelayMs = 0;              // Answer: the reply leaves this long after the frame (a slow printer)
    };

    struct Options {
        std::vector<Site> sites;
        std::vector<unsigned short> ports = {9120, 9100};
        // When set, every frame received is appended as "<address> <port> <hex>".
        std::string frameLog;
        // When not 0, a control port on every site address: a line "gate"
        // shuts the SLP-gated ports again and is answered "ok".
        unsigned short controlPort = 0;
    };

    explicit AclPrinterSim(std::string key);
    ~AclPrinterSim();
    AclPrinterSim(const AclPrinterSim&) = delete;
    AclPrinterSim& operator=(const AclPrinterSim&) = delete;

    bool start(const Options& options, std::string* why);
    void stop();
    // An SLP request arrived: the gated settings ports open (when this returns).
    void slpSeen();

    // The plain (not yet enciphered) 0xFFA1 body of a site.
    static Bytes settingsBody(const Site& site);
    // RC4 with the key bytes repeated, in place.
    static void rc4(Bytes& data, const std::string& key);
    // The reply header for a command.
    static Bytes replyHeader(const Site& site, uint16_t command);

private:
    struct Listener {
        int fd;
        size_t site;
        unsigned short port;
        bool control;
    };
    struct Connection {
        int fd;
        size_t site;
        unsigned short port;
        bool control;
        Bytes in;
        bool answered;
        bool delayed;                                   // the reply waits for answerAt
        std::chrono::steady_clock::time_point answerAt;
    };
    void serve();
    bool openListener(size_t site, unsigned short port, bool control, std::string* why);
    void closeGated();
    void handle(Connection& c);
    void reply(Connection& c);

    std::string m_key;
    Options m_options;
    std::vector<Listener> m_listeners;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_openGated{false};
    std::atomic<bool> m_closeGated{false};
    std::atomic<int> m_gatesOpened{0};
    std::thread m_thread;
    std::mutex m_mutex;
};

// Sends one control line to a simulator's control port and waits (up to
// two seconds) for its answer; true when it answered "ok".
bool aclSimCommand(const std::string& address, unsigned short port, const std::string& line);

}  // namespace kovrel_testing
