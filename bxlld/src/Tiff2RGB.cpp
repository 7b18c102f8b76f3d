// Splitting a downloaded multi-page TIFF into one raw page file per page.
#include "Tiff2RGB.h"

#include "Limits.h"
#include "Log.h"
#include "Text.h"
#include "common/ThreadPool.h"
#include "imaging/PageBounds.h"
#include "imaging/TiffDecode.h"
#include "imaging/TiffPageBounds.h"

#include <sys/stat.h>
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

using kovrel::imaging::tiff::PageShape;

// A page is refused when its decoded size does not fit 32 bits.
constexpr std::uint64_t kMaxPageBytes = std::numeric_limits<std::uint32_t>::max();
// The largest page's colour raster (4 bytes a pixel) fits them.
static_assert(kovrel::imaging::kMaxPagePixels * 4 <= kMaxPageBytes, "colour raster beyond 32 bits");

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// What the page tasks of one call share.
struct Split {
    DavFile input{};
    std::string path;
    std::uint64_t fileSize = 0;
    std::string prefix;
    bxdrv::PageBudget* budget = nullptr;
    std::mutex tiff_mux;  // serialises opening the file
    std::mutex vec_mux;   // serialises appending records
    DavFileList result;

    std::string pageFile(std::uint16_t index) const { return prefix + "-" + std::to_string(index) + ".dat"; }

    // A handle of the task's own, on directory index, whose page is within bounds; null (logged) when
    // that fails. Nothing of the page has been decoded or allocated yet.
    TiffPtr openPage(std::uint16_t index, PageShape& shape)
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
        if (!kovrel::imaging::tiff::readPageShape(tif.get(), fileSize, shape)) {
            BX_ERROR("page without a size, index: " << index);
            return nullptr;
        }
        const std::string refusal = kovrel::imaging::tiff::pageRefusal(shape);
        if (!refusal.empty()) {
            BX_ERROR("page cannot be decoded, index: " << index << ", " << refusal);
            return nullptr;
        }
        return tif;
    }

    // The page's record: the downloaded file's, with the page's index, file and size ("<width>x<height>").
    void append(std::uint16_t index, const PageShape& shape)
    {
        DavFile page = input;
        page.pages = 1;
        bxdrv::copyText(page.filename, std::to_string(index));
        bxdrv::copyText(page.pixelSize, std::to_string(shape.width) + "x" + std::to_string(shape.height));
        bxdrv::copyText(page.localHref, pageFile(index));
        std::lock_guard<std::mutex> lock(vec_mux);
        result.push_back(page);
    }

    // Closes a written page file; a page whose file is not whole gets no record and no file.
    void finish(std::ofstream& out, std::uint16_t index, const PageShape& shape)
    {
        out.flush();
        const bool bad = !out;
        out.close();
        if (bad || out.fail()) {
            BX_ERROR("file stream bad, index: " << index << ", badbit: " << 1);
            ::unlink(pageFile(index).c_str());  // a file only: never a folder in its place
            return;
        }
        append(index, shape);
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

// Colour pages: decoded through the shared decoder's RGBA form, written as blue, green, red.
void colourPage(Split& s, std::uint16_t index)
{
    PageShape shape;
    TiffPtr tif = s.openPage(index, shape);
    if (!tif)
        return;
    const std::uint32_t width = shape.width;
    const std::uint32_t height = shape.height;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    // The raster, a row, and libtiff's buffer of one strip or tile.
    const bxdrv::PageBudget::Share share(*s.budget, pixels * 4 + width * 3ull + shape.strileBytes);
    std::vector<char> row(static_cast<std::size_t>(width) * 3);
    std::ofstream out;
    bool opened = false;
    // The whole page is decoded before the first row comes: a page that cannot be decoded gets no file.
    const bool decoded = kovrel::imaging::tiff::readRgbaRows(tif.get(), width, height, [&](std::uint32_t y, const std::uint32_t* px) {
        if (y == 0)
            opened = openPageFile(out, s.pageFile(index), pixels * 3);
        if (!opened)
            return;
        for (std::uint32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<char>(TIFFGetB(px[x]));
            row[3 * x + 1] = static_cast<char>(TIFFGetG(px[x]));
            row[3 * x + 2] = static_cast<char>(TIFFGetR(px[x]));
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    });
    if (!decoded) {
        BX_ERROR("page cannot be decoded, index: " << index);
        return;
    }
    s.finish(out, index, shape);
}

// Grey and mono pages are handed on as stored, in libtiff's own units (strips, scan lines), not as the shared
// decoder's bands of pixels: those units are what the page files hold and what the budget's shares count.
void greyPage(Split& s, std::uint16_t index)
{
    PageShape shape;
    TiffPtr tif = s.openPage(index, shape);
    if (!tif)
        return;
    const tmsize_t stripSize = TIFFStripSize(tif.get());
    const std::uint32_t strips = TIFFNumberOfStrips(tif.get());
    // The page is every strip written in turn: bound their total, not one strip.
    if (stripSize <= 0 || strips == 0 || static_cast<std::uint64_t>(stripSize) > kMaxPageBytes / strips) {
        BX_ERROR("page cannot be decoded, index: " << index << ", strip " << stripSize << " x " << strips);
        return;
    }
    // The strip is decoded straight into this buffer.
    const bxdrv::PageBudget::Share share(*s.budget, static_cast<std::uint64_t>(stripSize));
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
    s.finish(out, index, shape);
}

void monoPage(Split& s, std::uint16_t index)
{
    PageShape shape;
    TiffPtr tif = s.openPage(index, shape);
    if (!tif)
        return;
    const std::uint32_t height = shape.height;
    const std::uint64_t lineSize = TIFFScanlineSize64(tif.get());
    if (lineSize == 0 || lineSize > kMaxPageBytes / height) {
        BX_ERROR("page cannot be decoded, index: " << index << ", line " << lineSize << " x " << height);
        return;
    }
    // Scan lines are decoded straight into the page.
    const bxdrv::PageBudget::Share share(*s.budget, lineSize * height);
    std::vector<char> page(static_cast<std::size_t>(lineSize * height));
    for (std::uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(tif.get(), page.data() + r * lineSize, r, 0) < 0) {
            BX_ERROR("page cannot be decoded, index: " << index << ", line " << r);
            return;
        }
    }
    std::ofstream out;
    if (openPageFile(out, s.pageFile(index), 0))
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
    s.finish(out, index, shape);
}

}  // namespace

DavFileList tiff2RGB(const DavFile& inTiff)
{
    bxdrv::PageBudget budget(bxdrv::kPageBudgetBytes);
    return bxdrv::tiff2RGB(inTiff, budget);
}

DavFileList bxdrv::tiff2RGB(const DavFile& inTiff, PageBudget& budget)
{
    Split s;
    s.input = inTiff;
    s.budget = &budget;
    s.path = bxdrv::fieldText(inTiff.localHref);
    s.prefix = bxdrv::pagePrefix(s.path);
    void (*task)(Split&, std::uint16_t) = inTiff.colorMode == BX_Color  ? colourPage
                                          : inTiff.colorMode == BX_Gray ? greyPage
                                                                        : monoPage;

    // Half the hardware threads, and never none: a pool without workers runs nothing.
    ThreadPool pool(std::max(1u, std::thread::hardware_concurrency() / 2));
    TiffPtr tif(TIFFOpen(s.path.c_str(), "r"));
    struct stat st {};
    if (!tif || ::fstat(TIFFFileno(tif.get()), &st) != 0) {
        std::puts("路径有误");
        return {};
    }
    s.fileSize = static_cast<std::uint64_t>(st.st_size);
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
