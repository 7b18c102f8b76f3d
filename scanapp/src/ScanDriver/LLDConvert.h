// Converters between the application's scan enumerations and the driver's one-byte codes,
// and the conversion of scan parameters into the driver's parameter block.
#pragma once

#include <cstdint>

#include "Common/ScanParams.h"
#include "Common/ScanTypes.h"
#include "lld_api.h"

namespace kovrel {
namespace LLD {

// Application value to driver code. Each logs its key at INFO and throws
// std::out_of_range ("cannot found mapping value", after an ERROR record)
// for a key without a code.
unsigned char getScanSrc(ScanSrc source);
unsigned char getColorMode(ColorMode mode);
unsigned char getPlatform(Platform platform);        // 0..14
unsigned char getConnType(ConnectionType type);      // USB 1, network 2

// Driver code to application value, the same way.
ScanSrc getScanSrc(unsigned char code);
ColorMode getColorMode(unsigned char code);
Platform getPlatform(unsigned char code);            // 0..15
ConnectionType getConnType(unsigned char code);
// 0 Ok, 1..37 the status 128 + code, 241 PageEnd, 242 Done, 243 PageHeader, 255 NoData.
ScanStatus getStatus(unsigned char code);

// The driver's parameter block for the parameters: the scan area in pixels,
// the whitening margins in hundredths of a millimetre, every byte the driver
// does not take from the parameters 0.
ScanParameter ScanParamsToLLD(const ScanParams& params);

// Megabytes of free space a job needs in the temporary folder: three bytes
// per pixel of the block's scan area, plus 200.
std::uint64_t scanSpaceNeedMB(const ScanParameter& block);

}  // namespace LLD
}  // namespace kovrel
