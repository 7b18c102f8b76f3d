// Fuzz target: images that are neither JPEG nor TIFF: BMP pages read by hand, PNG pages through Qt.
#include "../jpegtool/Raster.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return readFuzzInput(data, size, [](const std::string& path) {
        Raster page;
        Failure error;
        readOtherImage(path, page, &error);
    });
}
