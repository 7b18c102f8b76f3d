// Random rounds over the page file readers: mutated BMP and JPEG files through ReadBMP, GetBmpWH and the JPEG header readers.
#pragma once

#include <cstdint>
#include <string>

namespace image_fuzz {

// Writes one mutated file of seed into folder and reads it with every reader.
void fuzzImageFilesOnce(std::uint64_t seed, const std::string& folder);

}  // namespace image_fuzz
