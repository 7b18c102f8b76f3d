// Fuzz target: the JPEG tool's TIFF reader (page count and size bounds, bands of strips and tiles, CMYK, palettes).
#include "../Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file(data, size);
    if (file.path().empty())
        return 0;
    Failure counted;
    int pages = 0;
    countTiffPages(file.path(), &pages, &counted);
    Failure error;
    readTiff(file.path(), [](Raster&, int, int) { return true; }, &error);
    return 0;
}
