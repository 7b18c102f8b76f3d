// Discovery probe packets (SLP, DNS-SD, SNMP) and the parsers of their replies.
#pragma once

#include <vector>

#include "lld_types.h"
#include "common/SlpRequest.h"

struct addrinfo;

// Resolves the numeric address host and port service of a UDP probe
// (family AF_UNSPEC, AF_INET or AF_INET6); getaddrinfo's status, with the
// list in *result on success (freed with freeaddrinfo).
int resolveProbeTarget(const char* host, const char* service, int family, struct addrinfo** result);

// Bytes of a probe reply the driver reads at most.
constexpr int kProbeReplyBufferSize = 10240;

// requestCmd2 is slpAttributeRequest() (common/SlpRequest.h), shared with the printer installer.
// requestCmd_L: the 71-byte DNS-SD query (two SRV questions).
const std::vector<unsigned char>& dnsSdQuery();
// requestCmd_BX: the 40-byte SNMPv1 GetRequest of sysDescr.0.
const std::vector<unsigned char>& snmpSysDescrRequest();

// SLP reply: the text between "MDL:" and the next ";" (key is not read).
// Writes at most 1023 characters and a NUL; returns the length, 0 if none.
int findPrintName(char* data, int len, char* key, char* printName);
// DNS-SD reply: the text after `1284STRID 1 "` up to the next quote, within 32 bytes.
int findPrintName_L(char* data, int len, char* printName);
// SNMP reply: the sysDescr value (at most 32 bytes), cut at the first ";".
int findPrintName_BX(char* data, int len, char* printName);
