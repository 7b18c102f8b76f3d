// Fuzz target: the JPEG tool's JPEG reader (header bound, damaged data, scan limit, CMYK).
#include "../Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file(data, size);
    if (file.path().empty())
        return 0;
    Raster page;
    Failure error;
    readJpeg(file.path(), page, &error);
    return 0;
}
