// Fuzz target: the TIFF page splitter on a downloaded file, in each colour mode.
#include <tiffio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
    for (const DavFile& page : tiff2RGB(file))
        ::unlink(bxdrv::fieldText(page.localHref).c_str());
    return 0;
}
