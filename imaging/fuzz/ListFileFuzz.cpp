// Fuzz target: the TIFF conversion of a list file naming the pages of a sample folder (a JPEG, a TIFF of
// two pages, a BMP and a name that is no image), from list parsing to the TIFF written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../jpegtool/Convert.h"
#include "../jpegtool/Raster.h"

namespace {

const char* const kSamples[] = {"a.jpg", "b.tif", "c.bmp", "d.txt"};

Raster samplePage(int channels, bool bilevel)
{
    Raster page;
    page.allocate(24, 16, channels);
    page.bilevel = bilevel;
    page.dpiX = page.dpiY = 200;
    for (size_t i = 0; i < page.data.size(); ++i)
        page.data[i] = bilevel ? ((i / 5) % 2 ? 255 : 0) : static_cast<uint8_t>(i * 7);
    return page;
}

std::string g_folder;

void removeFolder()
{
    for (const char* name : kSamples)
        std::remove((g_folder + "/" + name).c_str());
    for (const char* name : {"list.lst", "out.tif"})
        std::remove((g_folder + "/" + name).c_str());
    rmdir(g_folder.c_str());
}

// A private folder with the sample pages, made on first use and removed at exit.
const std::string& sampleFolder()
{
    if (!g_folder.empty())
        return g_folder;
    char folder[] = "/tmp/jpegtool-list-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    g_folder = folder;
    std::atexit(removeFolder);
    const std::string at = g_folder + "/";
    Failure error;
    const Raster colour = samplePage(3, false);
    const Raster grey = samplePage(1, false);
    const Raster bw = samplePage(1, true);
    TiffWriter two;
    if (!writeJpeg(at + "a.jpg", colour, 80, &error) || !writeBmpRaster(at + "c.bmp", grey, &error) ||
        !two.open(at + "b.tif", &error) || !two.add(bw, 0, 2, &error) || !two.add(colour, 1, 2, &error) ||
        !two.close(&error))
        std::abort();
    std::FILE* text = std::fopen((at + "d.txt").c_str(), "w");
    std::fputs("not an image\n", text);
    std::fclose(text);
    return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Names stay inside the sample folder: each line that names something is taken as a name in it.
    if (std::find(data, data + size, '/') != data + size)
        return 0;
    const std::string folder = sampleFolder() + "/";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string list;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line != "\r")
            list += folder;
        list += line;
        if (!last)
            list += '\n';
        start = end + 1;
    }
    const std::string listPath = folder + "list.lst";
    std::FILE* file = std::fopen(listPath.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(list.data(), 1, list.size(), file);
    std::fclose(file);
    Failure error;
    convert("TIFF", listPath, folder + "out.tif", &error);
    std::remove((folder + "out.tif").c_str());
    return 0;
}
