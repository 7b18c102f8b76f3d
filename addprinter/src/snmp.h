// SNMP transport: one net-snmp single session to a printer's agent and single GETs on it.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net.h"

// net-snmp keeps process-wide state and is built here without its own
// locking. Every use by the installer goes through this: the library is
// initialised by the first session that opens and shut down when the last
// one closes, so overlapping queries never pull it from each other, and
// calls into it are serialised.
namespace net_snmp_library {
std::mutex& mutex();
// Counts one user; the first initialises the library under app_name with
// persistent_dir as its persistent-data folder. Hold mutex().
void acquire(const std::string& app_name, const std::string& persistent_dir);
// Drops one user; the last shuts the library down. Hold mutex(). True when
// the library was shut down.
bool release();
// Fills a session record with the library's defaults (thread-safe).
void session_defaults(snmp_session& session);
}  // namespace net_snmp_library

// The installer's net-snmp persistent-data folder: a private folder of the
// user's own ("/tmp/kv_addprinter-snmp-<uid>", mode 0700), made when missing;
// when that name holds something else (a link, another owner's folder, a
// folder open to others), the user's private folder beside it
// ("/tmp/kv_addprinter-snmp-<uid>_<uid>"). Empty when neither can be had.
std::string snmp_persistent_dir();

template <>
class net<snmp> : public Interface<net<snmp>> {
public:
    template <typename T>
    class op_interface;

    ~net() override;
    // Makes the working object when there is none.
    void interface_check();
    // Releases the working object (its session closes); false when there was none.
    bool interface_stop() override;

    std::mutex net_mutex;
    std::shared_ptr<op_interface<snmp>> net_op;
};

// The working object: one session record, its open session and its peer text.
template <>
class net<snmp>::op_interface<snmp> : public std::enable_shared_from_this<net<snmp>::op_interface<snmp>> {
public:
    op_interface();
    ~op_interface();
    op_interface(const op_interface&) = delete;
    op_interface& operator=(const op_interface&) = delete;

    // Writes a ready-made profile into the session record: 0 SNMPv1, 1
    // SNMPv2c, 3 and 4 SNMPv3 (HMAC-MD5, DES) with the first or second
    // pass-phrase pair; 250 ms time-out. Other types change nothing (false).
    bool snmp_init(int type);
    void snmp_init_session_v1();
    void snmp_init_session_v2();
    bool snmp_init_session_v3(char* auth_pass, char* priv_pass);
    bool snmp_v3_generate_ku(char* auth_pass, char* priv_pass);

    // Opens the session from this object's record (the session argument is
    // not read) to ip, as "udp6:[ip]:161" when ipv6 is set.
    bool start_impl(const snmp_session& session, std::string ip, bool ipv6, std::string app_name,
                    std::string persistent_dir);
    // One GET; value receives the bytes of the reply's first OCTET STRING.
    bool transfer(std::string oid, std::vector<unsigned char>& value);
    // Closes the session; the library shuts down when no other session holds it.
    void stop();

    std::string snmp_ip;
    std::string snmp_app_name;
    std::atomic<bool> snmp_run{false};
    std::atomic<bool> snmp_done{false};
    std::mutex snmp_mutex;
    snmp_session session;
    void* snmp_handler = nullptr;

private:
    // A community-based profile (SNMPv1 or SNMPv2c).
    void community_profile(long version, const std::string& community);
    // Storage of the texts a profile points the record at.
    std::string m_community;
    std::string m_user;
};
