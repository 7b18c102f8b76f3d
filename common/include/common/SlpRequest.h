// The SLP printer attribute request that the scanner driver and the printer
// installer both send in their network searches.
#pragma once

#include <vector>

// The 56-byte SLPv2 attribute request (function 6) for the attributes of
// "service:printer:raw-tcp" in scope "DEFAULT", language "en", transaction
// id 0x31CC, multicast flag set; every length high byte first.
const std::vector<unsigned char>& slpAttributeRequest();
