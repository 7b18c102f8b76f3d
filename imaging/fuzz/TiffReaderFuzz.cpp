// Fuzz target: the JPEG tool's TIFF reader (page count and size bounds, bands of strips and tiles, CMYK, palettes),
// of every page and of the first page alone.
#include "../jpegtool/Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return readFuzzInput(data, size, [](const std::string& path) {
        Failure counted;
        int pages = 0;
        countTiffPages(path, &pages, &counted);
        Failure error;
        readTiff(path, [](Raster&, int, int) { return true; }, &error);
        Raster first;
        Failure firstError;
        readFirstTiffPage(path, first, &firstError);
    });
}
