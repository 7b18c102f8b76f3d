// Splitting a downloaded multi-page TIFF into one raw page file per page.
#include "Tiff2RGB.h"

#include "Log.h"
#include "Text.h"
#include "Util/ThreadPool.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace bxdrv {

std::string pagePrefix(const std::string& path)
{
    // Only a dot of the file name itself counts, never one of a folder.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

}  // namespace bxdrv

namespace {

// A page is refused when its decoded size does not fit 32 bits.
constexpr std::uint64_t kMaxPageBytes = std::numeric_limits<std::uint32_t>::max();

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The width and height of one page, each read from that page's own directory.
struct PageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the page tasks of one call share.
struct Split {
    DavFile input{};
    std::string path;
    std::string prefix;
    std::mutex tiff_mux;  // serialises opening the file
    std::mutex vec_mux;   // serialises appending records
    DavFileList result;

    std::string pageFile(std::uint16_t index) const { return prefix + "-" + std::to_string(index) + ".dat"; }

    // A handle of the task's own, on directory index; null (logged) when that fails.
    TiffPtr openPage(std::uint16_t index)
    {
        TiffPtr tif;
        {
            std::lock_guard<std::mutex> lock(tiff_mux);
            tif.reset(TIFFOpen(path.c_str(), "r"));
        }
        if (!tif) {
            BX_ERROR("cannot open the file again, index: " << index);
            return nullptr;
        }
        if (!TIFFSetDirectory(tif.get(), index)) {
            BX_ERROR("cannot select the page, index: " << index);
            return nullptr;
        }
        return tif;
    }

    // The size of the page that tif has selected; false (logged) when it has none.
    static bool pageSize(TIFF* tif, std::uint16_t index, PageSize& size)
    {
        if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &size.width) != 1 ||
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &size.height) != 1 || size.width == 0 || size.height == 0) {
            BX_ERROR("page without a size, index: " << index);
            return false;
        }
        return true;
    }

    // The page's record: the downloaded file's, with the page's index, file and size ("<width>x<height>").
    void append(std::uint16_t index, PageSize size)
    {
        DavFile page = input;
        page.pages = 1;
        bxdrv::copyText(page.filename, std::to_string(index));
        bxdrv::copyText(page.pixelSize, std::to_string(size.width) + "x" + std::to_string(size.height));
        bxdrv::copyText(page.localHref, pageFile(index));
        std::lock_guard<std::mutex> lock(vec_mux);
        result.push_back(page);
    }

    // Closes a written page file; a page whose file is not whole gets no record and no file.
    void finish(std::ofstream& out, std::uint16_t index, PageSize size)
    {
        out.flush();
        const bool bad = !out;
        out.close();
        if (bad || out.fail()) {
            BX_ERROR("file stream bad, index: " << index << ", badbit: " << 1);
            ::unlink(pageFile(index).c_str());  // a file only: never a folder in its place
            return;
        }
        append(index, size);
    }
};

// Opens a page file truncated, extended to size bytes first when size is not 0.
bool openPageFile(std::ofstream& out, const std::string& name, std::uint64_t size)
{
    out.open(name, std::ios::binary | std::ios::trunc);
    if (out && size > 0) {
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('\0');
        out.seekp(0);
    }
    return static_cast<bool>(out);
}

void colourPage(Split& s, std::uint16_t index)
{
    TiffPtr tif = s.openPage(index);
    PageSize size;
    if (!tif || !Split::pageSize(tif.get(), index, size))
        return;
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
    if (pixels * 4 > kMaxPageBytes) {
        BX_ERROR("page too big, index: " << index << ", " << size.width << " x " << size.height);
        return;
    }
    std::vector<std::uint32_t> raster(pixels);
    if (!TIFFReadRGBAImage(tif.get(), size.width, size.height, raster.data(), 0)) {
        BX_ERROR("page cannot be decoded, index: " << index);
        return;
    }
    std::vector<char> row(static_cast<std::size_t>(size.width) * 3);
    std::ofstream out;
    if (openPageFile(out, s.pageFile(index), pixels * 3)) {
        // Raster row 0 is the bottom of the image: write from the last row up.
        for (std::uint32_t r = size.height; r-- > 0;) {
            const std::uint32_t* px = raster.data() + static_cast<std::size_t>(r) * size.width;
            for (std::uint32_t x = 0; x < size.width; ++x) {
                row[3 * x] = static_cast<char>(TIFFGetB(px[x]));
                row[3 * x + 1] = static_cast<char>(TIFFGetG(px[x]));
                row[3 * x + 2] = static_cast<char>(TIFFGetR(px[x]));
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    s.finish(out, index, size);
}

void greyPage(Split& s, std::uint16_t index)
{
    TiffPtr tif = s.openPage(index);
    PageSize size;
    if (!tif || !Split::pageSize(tif.get(), index, size))
        return;
    const tmsize_t stripSize = TIFFStripSize(tif.get());
    const std::uint32_t strips = TIFFNumberOfStrips(tif.get());
    // The page is every strip written in turn: bound their total, not one strip.
    if (stripSize <= 0 || strips == 0 || static_cast<std::uint64_t>(stripSize) > kMaxPageBytes / strips) {
        BX_ERROR("page too big, index: " << index << ", strip " << stripSize << " x " << strips);
        return;
    }
    std::vector<char> strip(static_cast<std::size_t>(stripSize));
    std::ofstream out;
    if (openPageFile(out, s.pageFile(index), static_cast<std::uint64_t>(stripSize))) {
        for (std::uint32_t n = 0; n < strips; ++n) {
            const tmsize_t got = TIFFReadEncodedStrip(tif.get(), n, strip.data(), static_cast<tmsize_t>(-1));
            if (got < 0) {
                BX_ERROR("page cannot be decoded, index: " << index << ", strip " << n);
                out.close();
                ::unlink(s.pageFile(index).c_str());
                return;
            }
            out.write(strip.data(), static_cast<std::streamsize>(got));
        }
    }
    s.finish(out, index, size);
}

void monoPage(Split& s, std::uint16_t index)
{
    TiffPtr tif = s.openPage(index);
    PageSize size;
    if (!tif || !Split::pageSize(tif.get(), index, size))
        return;
    const std::uint64_t lineSize = TIFFScanlineSize64(tif.get());
    if (lineSize == 0 || lineSize > kMaxPageBytes / size.height) {
        BX_ERROR("page too big, index: " << index << ", line " << lineSize << " x " << size.height);
        return;
    }
    std::vector<char> page(static_cast<std::size_t>(lineSize * size.height));
    for (std::uint32_t r = 0; r < size.height; ++r) {
        if (TIFFReadScanline(tif.get(), page.data() + r * lineSize, r, 0) < 0) {
            BX_ERROR("page cannot be decoded, index: " << index << ", line " << r);
            return;
        }
    }
    std::ofstream out;
    if (openPageFile(out, s.pageFile(index), 0))
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
    s.finish(out, index, size);
}

}  // namespace

DavFileList tiff2RGB(const DavFile& inTiff)
{
    Split s;
    s.input = inTiff;
    s.path = bxdrv::fieldText(inTiff.localHref);
    s.prefix = bxdrv::pagePrefix(s.path);
    void (*task)(Split&, std::uint16_t) = inTiff.colorMode == BX_Color  ? colourPage
                                          : inTiff.colorMode == BX_Gray ? greyPage
                                                                        : monoPage;

    // Half the hardware threads, and never none: a pool without workers runs nothing.
    ThreadPool pool(std::max(1u, std::thread::hardware_concurrency() / 2));
    TiffPtr tif(TIFFOpen(s.path.c_str(), "r"));
    if (!tif) {
        std::puts("路径有误");
        return {};
    }
    // Pages may differ in size: each task reads its own page's size.
    // Page indexes are 16 bits: a file with more pages is refused rather than cut short.
    const tdir_t count = TIFFNumberOfDirectories(tif.get());
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        BX_ERROR("too many pages: " << count);
        return {};
    }
    const auto pages = static_cast<std::uint16_t>(count);
    s.result.reserve(pages);
    BX_INFO("nTotalFrame: " << pages);

    std::vector<std::future<void>> done;
    done.reserve(pages);
    for (std::uint16_t i = 0; i < pages; ++i)
        done.push_back(pool.enqueue([&s, task, i] { task(s, i); }));
    for (auto& f : done) {
        try {
            f.get();
        } catch (const std::exception& e) {
            // A failed page is simply missing from the result.
            BX_ERROR("page task failed: " << e.what());
        }
    }
    tif.reset();

    std::sort(s.result.begin(), s.result.end(), [](const DavFile& a, const DavFile& b) {
        return std::stoul(bxdrv::fieldText(a.filename)) < std::stoul(bxdrv::fieldText(b.filename));
    });
    return std::move(s.result);
}
