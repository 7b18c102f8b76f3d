// A real avahi-daemon on a private D-Bus system bus, for mDNS tests.
//
// The daemon, its bus and the services published through avahi-publish run
// in the caller's network namespace (a namespace the test made, or a peer's)
// and keep their runtime files in a private mount namespace and a folder of
// the test: nothing of the machine's own daemon or bus is used or touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovrel_testing {

class PrivateAvahi {
public:
    struct Options {
        std::string folder;                   // bus socket, configuration and logs
        std::string hostName = "kvtest";      // the daemon's host name (.local)
        std::vector<std::string> interfaces;  // the interfaces it may use
        bool ipv6 = false;                    // also announce and browse over IPv6
        // Static services and host addresses the daemon publishes from its
        // start (avahi .service files; "address host" lines), seen by the
        // daemon in place of /etc/avahi/services and /etc/avahi/hosts. Empty:
        // the machine's own (as a plain daemon would).
        std::string servicesFolder;
        std::string hostsFile;
        // Further "key=value" lines of the daemon's [server] section, such as
        // "objects-per-client-max=8192" or "cache-entries-max=20000".
        std::vector<std::string> serverSettings;
    };

    PrivateAvahi() = default;
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Whether dbus-daemon, avahi-daemon and avahi-publish are installed.
    static bool available();

    // Starts the bus and the daemon; returns once the daemon has completed
    // its start (false after 15 s, with the reason).
    bool start(const Options& options, std::string* why);
    // The private bus, as DBUS_SYSTEM_BUS_ADDRESS takes it.
    std::string busAddress() const;
    // Publishes one service until stop(): avahi-publish -s [-H host] name type port txt...
    // Returns once it is established.
    bool publish(const std::string& name, const std::string& type, int port, const std::vector<std::string>& txt,
                 const std::string& host, std::string* why);
    // Waits (at most 60 s) until the daemon reports count static service
    // groups of servicesFolder established.
    bool waitForStaticServices(size_t count, std::string* why);
    // Publishes an address record host -> address (avahi-publish -a -R).
    bool publishAddress(const std::string& host, const std::string& address, std::string* why);
    // Ends the publishers, the daemon and the bus.
    void stop();

private:
    // privateRun: the child gets its own mount namespace with a private
    // /run and the static service and host files bound in.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool privateRun);
    bool waitForLine(const std::string& log, const std::string& line, pid_t pid, std::string* why);

    Options m_options;
    pid_t m_bus = -1;
    pid_t m_daemon = -1;
    std::vector<pid_t> m_publishers;
    int m_published = 0;
};

}  // namespace kovrel_testing
