// Device queries of one network printer: SNMP GETs of its information
// blocks and device id, the model check of a device id against the device
// table, and the SLP fallback that reopens the command channel.
#pragma once

#include <QString>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <memory>
#include <string>
#include <vector>

#include "tcp.h"

// The objects a query can read (selected by SnmpData::oidtype 0-3).
extern const char* const dynamic_status_oid;       // 0: printer dynamic information block
extern const char* const static_status_oid;        // 1: printer static information block
extern const char* const printer_status_oid;       // 2: IEEE 1284 device id (PWG printer MIB)
extern const char* const dynamic_status_oid_4682;  // 3: dynamic block of the 4682 family

// What one query asks: the SNMP version (1 or 3), the object, and the
// credentials its version needs (borrowed for the call; null where unused).
struct SnmpData {
    int snmpVersion = 0;
    int oidtype = 0;
    const char* snmp_community = nullptr;
    const char* snmp_v3_user = nullptr;
    const char* kovrel_auth_passphrase = nullptr;
    const char* kovrel_priv_passphrase = nullptr;
};

// Prepares session from the library's defaults for the version of data:
// SNMPv1 with the community, or SNMPv3 authPriv (HMAC-MD5, DES) with the
// user and keys derived from both pass phrases. False, with a log line, when
// data lacks what its version needs or a key cannot be derived.
bool fill_snmp_data(SnmpData& data, snmp_session& session);

// One SNMP GET of the object data selects at ip (IPv4, IPv6, or IPv6 in
// square brackets); result receives exactly the value's bytes. False, result
// unchanged, on any failure.
bool getDataFromSnmp(std::string ip, std::vector<unsigned char>& result, SnmpData data);

// Reads data as an IEEE 1284 device id of the maker ("MFG:Kovrel" or
// "MANUFACTURER:Kovrel" at its start, letter case ignored), takes its model
// (MDL; or DES, else MODEL) and looks it up case-sensitively among the device
// table's model names; true with productName set to the first such row's
// product name, else false with productName untouched.
bool isSupportPrinterFromSnmpData(std::vector<unsigned char> data, QString& productName);

// The SLP fallback of the command channel: sends the SLP printer attribute
// request from every local address in turn and, after the first address
// that got an answer, connects channel to ip on port 9120. True when channel
// ends connected.
bool send_slp(std::shared_ptr<Interface<net<tcp>>>& channel, std::string ip);

// The address text without the square brackets around an IPv6 address.
std::string strip_address_brackets(std::string address);
// The interface indexes 0-64 a link-local connect is raced over.
std::vector<int> link_local_scope_ids();
