// The SNMP communities, users and pass phrases the installer tries on printers.
#pragma once

#include <string>

// Read from one read-only settings file that the package installs; a value
// the file lacks (or a missing file) keeps its default, the values the
// maker's printers ship with.
struct snmp_credentials {
    std::string v1_community = "public";
    std::string v2c_community = "cmtyread9";
    std::string v3_user = "Mibagent_q7";
    // The first pass-phrase pair and the second (longer) pair.
    std::string v3_auth_pass = "gravel_sign_lock";
    std::string v3_priv_pass = "gravel_hide_lock";
    std::string v3_auth_pass_2 = "Gravel_sign_lock_512";
    std::string v3_priv_pass_2 = "Gravel_hide_lock_512";
    // The user of the fixed SNMPv3 queries of a printer's device id and
    // information blocks (with the first pass-phrase pair).
    std::string v3_fixed_user = "mibagent_q7";

    // Reads the settings file at path (INI: groups "v1", "v2c", "v3").
    static snmp_credentials load(const std::string& path);
    // The installer's credentials, read once from kSnmpCredentialsFile.
    static const snmp_credentials& current();
};

// The installed settings file (moved under $KOVREL_ROOT when it is set).
constexpr const char* kSnmpCredentialsFile = "/opt/kovrel/com.kovrel.kovrel/config/snmp_credentials.ini";
