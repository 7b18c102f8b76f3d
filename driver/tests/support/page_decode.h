// Decodes the coded images of a parsed page with the reference JBIG decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "support/jbig_reference.h"
#include "support/stream_parser.h"

namespace driver_test {

// Decodes `coded`; a failure is reported to the running test.
std::vector<uint8_t> expect_decoded(const JbigImage& image, const std::vector<uint8_t>& coded);

// Decodes every band of a platform-Z page (`widthBits` wide) and joins them.
std::vector<uint8_t> decode_z_bands(const Page& page, uint32_t widthBits);

}  // namespace driver_test
