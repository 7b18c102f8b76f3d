// Fuzz target: the TIFF page splitter on a downloaded file, in each colour mode. Every page it gives
// back is within the largest page a device scans, and a colour page file holds exactly its pixels.
#include <tiffio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "imaging/PageBounds.h"
#include "PageBudget.h"
#include "Text.h"
#include "Tiff2RGB.h"

namespace {

// A private folder for the downloaded file and its page files, made once and removed at exit.
struct Folder {
    Folder()
    {
        char name[] = "/tmp/bxdrv-tiff-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        path = name;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

const std::string& folder()
{
    static const Folder made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libtiff's complaints about broken files are expected here.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

// The first byte chooses the colour mode (each call starts a thread pool: one call an input is
// three times the speed of all three), the rest is the downloaded file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const ColorMode modes[] = {BX_Color, BX_Gray, BX_Mono};
    const std::string path = folder() + "/doc.tiff";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    DavFile file{};
    bxdrv::copyText(file.filename, "doc");
    bxdrv::copyText(file.localHref, path);
    file.colorMode = modes[data[0] % 3];
    // A budget below the driver's: pages of a few MB already wait for each other.
    bxdrv::PageBudget budget(8u << 20);
    for (const DavFile& page : bxdrv::tiff2RGB(file, budget)) {
        const std::string name = bxdrv::fieldText(page.localHref);
        unsigned long width = 0, height = 0;
        if (std::sscanf(page.pixelSize, "%lux%lu", &width, &height) != 2 ||
            static_cast<std::uint64_t>(width) * height > kovrel::imaging::kMaxPagePixels)
            std::abort();
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(name, error);
        if (file.colorMode == BX_Color && (error || bytes != 3ull * width * height))
            std::abort();
        ::unlink(name.c_str());
    }
    return 0;
}
