// Benchmark program of the mailbox scan driver: page splitting and downloads, one per run.
//
//   bxdrv_bench make-tiff OUT [PAGES]     writes an A4 300 dpi colour document (JPEG in TIFF, 20 pages)
//   bxdrv_bench split FILE                splits FILE into colour page files next to it
//   bxdrv_bench download PORT NAME DEST   downloads /dav/box-200/NAME from 127.0.0.1:PORT to DEST
//
// Time whole runs next to "tiff2rgba -c none -n FILE OUT" and
// "curl -s -o DEST http://127.0.0.1:PORT/dav/box-200/NAME" (kovrel_bxsim serves the file).
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AsyncHttpIO.h"
#include "FileManager.h"
#include "Text.h"
#include "Tiff2RGB.h"

namespace {

constexpr std::uint32_t kWidth = 2480;   // A4 at 300 dpi
constexpr std::uint32_t kHeight = 3508;

// A document-like page: white paper, dark lines of "words", a textured photo in one corner.
void pageRow(std::uint32_t y, unsigned seed, std::vector<std::uint8_t>& row)
{
    for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* px = &row[x * 3];
        std::uint8_t r = 250, g = 250, b = 246;
        if (x > 1500 && y > 2500) {
            r = static_cast<std::uint8_t>((x * 7 + y * 3 + seed * 50) & 0xff);
            g = static_cast<std::uint8_t>((x ^ y) + seed);
            b = static_cast<std::uint8_t>((y * 5) >> 2);
        } else if ((y / 40) % 2 == 0 && y % 40 > 10 && ((x + seed * 13) / 60) % 5 != 4 && x > 200 && x < 2280) {
            r = g = b = static_cast<std::uint8_t>(30 + (x * y) % 40);
        }
        px[0] = r;
        px[1] = g;
        px[2] = b;
    }
}

int makeTiff(const char* out, unsigned pages)
{
    TIFF* tif = TIFFOpen(out, "w");
    if (tif == nullptr)
        return 1;
    std::vector<std::uint8_t> row(kWidth * 3);
    for (unsigned p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            pageRow(y, p, row);
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return 1;
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return 0;
}

int split(const char* path)
{
    DavFile file{};
    bxdrv::copyText(file.filename, "bench");
    bxdrv::copyText(file.contentType, "image/tiff");
    file.colorMode = BX_Color;
    bxdrv::copyText(file.localHref, path);
    const DavFileList pages = tiff2RGB(file);
    std::printf("%zu pages\n", pages.size());
    return pages.empty() ? 1 : 0;
}

int download(const char* port, const char* name, const char* dest)
{
    FileManager<AsyncHttpIO> fm(200, std::make_shared<AsyncHttpIO>("127.0.0.1", port));
    DavFile file{};
    bxdrv::copyText(file.filename, name);
    bxdrv::copyText(file.contentType, "application/octet-stream");
    bxdrv::copyText(file.href, std::string("/dav/box-200/") + name);
    return fm.saveFile(dest, file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "make-tiff") == 0)
        return makeTiff(argv[2], argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20u);
    if (argc == 3 && std::strcmp(argv[1], "split") == 0)
        return split(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "download") == 0)
        return download(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: bxdrv_bench make-tiff OUT [PAGES] | split FILE | download PORT NAME DEST\n");
    return 2;
}
