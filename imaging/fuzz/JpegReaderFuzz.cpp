// Fuzz target: the JPEG tool's JPEG reader (header bound, damaged data, scan limit, CMYK).
#include "../jpegtool/Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return readFuzzInput(data, size, [](const std::string& path) {
        Raster page;
        Failure error;
        readJpeg(path, page, &error);
    });
}
