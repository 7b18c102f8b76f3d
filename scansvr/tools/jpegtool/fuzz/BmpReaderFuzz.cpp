// Fuzz target: images the JPEG tool reads through Qt (BMP pages, and whatever else Qt takes them for).
#include "../Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file(data, size);
    if (file.path().empty())
        return 0;
    Raster page;
    Failure error;
    readWithQt(file.path(), page, &error);
    return 0;
}
