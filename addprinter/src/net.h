// The network transports' class template and its tags.
#pragma once

#include "interface.h"

// Tags of the network transports.
struct tcp {};
struct udp {};
struct snmp {};

// One network transport: net<tcp>, net<udp> or net<snmp>. Each keeps one
// working object, net<X>::op_interface<X>, behind a mutex; the object is
// made by interface_check and released by interface_stop.
template <typename Tag>
class net;
