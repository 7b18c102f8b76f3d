// The data check of the JPEG tool's TIFF reader: processor time per file, genuine documents beside hostile ones, and
// libtiff reading the genuine documents' directories alone. SHARED_TABLE_PAGES sets the pages of the files that share
// one table (1000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <tiffio.h>

#include "../jpegtool/Raster.h"
#include "imaging/TiffPages.h"
#include "testing/HeaderTiff.h"

namespace {

namespace tp = kovrel::imaging::tiff;

// The folder the files are made in, removed at the end.
std::string& folder()
{
    static std::string path;
    return path;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A genuine document written by the library's page writer: pages of width x height, black and white in Group 4 or
// colour in JPEG, with blocks of text-like noise so that the codecs work as on a scan.
std::string genuine(const std::string& name, int pages, std::uint32_t width, std::uint32_t height, bool colour)
{
    const std::string path = folder() + "/" + name + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return {};
    std::mt19937 random(7);
    const std::size_t rowBytes = colour ? std::size_t(width) * 3 : (width + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (int p = 0; p < pages; ++p) {
        tp::PageTags tags;
        tags.width = width;
        tags.height = height;
        tags.samples = colour ? 3 : 1;
        tags.bits = colour ? 8 : 1;
        tags.photometric = colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
        tags.compression = colour ? COMPRESSION_JPEG : COMPRESSION_CCITTFAX4;
        tags.rowsPerStrip = colour ? 16 : height;
        tags.jpegQuality = colour ? 80 : 0;
        tags.resolution = true;
        tags.xDpi = tags.yDpi = 300;
        tags.pageNumber = true;
        tags.page = static_cast<std::uint16_t>(p);
        tags.pages = static_cast<std::uint16_t>(pages);
        tp::setPageTags(tif, tags);
        const bool ok = tp::writeScanlines(tif, height, [&](std::uint32_t y) -> void* {
            // Lines of text: 40 rows in 100 carry marks, the rest is paper.
            const bool text = y % 100 < 40;
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = text && random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : (colour ? 0xF0 : 0);
            return row.data();
        });
        if (!ok || !tp::endPage(tif)) {
            TIFFClose(tif);
            return {};
        }
    }
    TIFFClose(tif);
    return path;
}

// How the strips of the shared table lie: one after the other, a byte apart, or one after the other backwards.
enum class Strips { Touching, Apart, Backwards };

// A black-and-white Group 4 page a pixel wide and `strips` rows high, in strips of a row, without data or table.
kovrel_testing::HeaderPage stripOfRows(std::uint32_t strips)
{
    kovrel_testing::HeaderPage page;
    page.width = 1;
    page.height = strips;
    page.samples = 1;
    page.bits = 1;
    page.compression = COMPRESSION_CCITTFAX4;
    page.rowsPerStrip = 1;
    return page;
}

// pages black-and-white pages a pixel wide and `strips` rows high, a Group 4 strip of a byte a row, all pointing at
// the one table of the first page: 1000 pages and 4 M strips make a file of 38 MB.
std::string sharedTable(int pages, std::uint32_t strips, Strips order)
{
    const std::string path = folder() + "/shared-" + std::to_string(pages) + "-" + std::to_string(strips) + "-" +
                             std::to_string(static_cast<int>(order)) + ".tif";
    kovrel_testing::HeaderPage first = stripOfRows(strips);
    const std::uint32_t step = order == Strips::Apart ? 2 : 1;
    first.data.assign(std::size_t(strips) * step, 0xFF);
    first.striles.reserve(strips);
    for (std::uint32_t s = 0; s < strips; ++s)
        first.striles.push_back({(order == Strips::Backwards ? strips - 1 - s : s) * step, 1});
    kovrel_testing::HeaderPage next = first;
    next.data.clear();
    next.striles.clear();
    next.sharedTable = 0;
    std::vector<kovrel_testing::HeaderPage> all(static_cast<std::size_t>(pages), next);
    all.front() = std::move(first);
    return writeFile(path, kovrel_testing::headerTiff(all)) ? path : std::string();
}

// Two pages a pixel wide and `strips` rows high, each with a table of its own whose strips lie a few bytes apart,
// the second page's between the first one's: as many separate pieces of data as a file may have, in an order that
// makes them merge.
std::string interleaved(std::uint32_t strips)
{
    const std::string path = folder() + "/interleaved-" + std::to_string(strips) + ".tif";
    kovrel_testing::HeaderPage first = stripOfRows(strips);
    first.data.assign(std::size_t(strips) * 4, 0xFF);
    kovrel_testing::HeaderPage second = first;
    second.data.clear();
    second.sharedData = 0;
    for (std::uint32_t s = 0; s < strips; ++s) {
        first.striles.push_back({4 * s, 1});
        second.striles.push_back({4 * s + 2, 1});
    }
    return writeFile(path, kovrel_testing::headerTiff({first, second})) ? path : std::string();
}

// Reads every page's directory and checks the file's data, and stops before the first page is decoded.
void check(benchmark::State& state, const std::string& path)
{
    if (path.empty()) {
        state.SkipWithError("the file could not be made");
        return;
    }
    std::string verdict;
    for (auto _ : state) {
        Failure error;
        std::uint64_t planned = 0;
        readTiff(
            path, [](Raster&, int, int) { return false; }, &error,
            [&](const std::vector<PlannedPage>& pages) {
                for (const PlannedPage& p : pages)
                    planned += bmpFileBytes(p);
                return false;
            });
        verdict = error.refused ? "refused: " + error.text.substr(0, 90)
                                : "admitted, " + std::to_string(planned / 1000000) + " MB of page images";
    }
    state.SetLabel(verdict);
}

// libtiff alone reading every directory of the file, its tables with them: the floor of any reader of the pages.
void libtiffDirectories(benchmark::State& state, const std::string& path)
{
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) {
            state.SkipWithError("libtiff cannot open the file");
            return;
        }
        int pages = 1;
        while (TIFFReadDirectory(tif))
            ++pages;
        benchmark::DoNotOptimize(pages);
        TIFFClose(tif);
    }
}

void registerAll()
{
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"genuine/100 A4 pages black and white, 300 dpi, Group 4", genuine("a4bw", 100, 2480, 3508, false)},
        {"genuine/24 Letter pages colour, 300 dpi, JPEG", genuine("lettercolour", 24, 2550, 3300, true)},
        {"genuine/1 A3 page black and white, 1200 dpi, Group 4", genuine("a3bw", 1, 14032, 19843, false)},
    };
    for (const auto& d : documents) {
        benchmark::RegisterBenchmark(d.first.c_str(), check, d.second)->Unit(benchmark::kMillisecond);
        const std::string alone = "libtiff, directories alone/" + d.first.substr(d.first.find('/') + 1);
        benchmark::RegisterBenchmark(alone.c_str(), libtiffDirectories, d.second)->Unit(benchmark::kMillisecond);
    }
    struct Hostile {
        const char* name;
        int pages;
        std::uint32_t strips;
        Strips order;
    };
    const char* pagesArg = std::getenv("SHARED_TABLE_PAGES");
    const int pages = pagesArg != nullptr ? std::atoi(pagesArg) : 1000;
    for (const Hostile& h : {Hostile{"hostile/one table of 4 M strips, touching", pages, 1u << 22, Strips::Touching},
                             Hostile{"hostile/one table of 4 M strips, a byte apart", pages, 1u << 22, Strips::Apart},
                             Hostile{"hostile/one table of 4 M strips, backwards", pages, 1u << 22,
                                     Strips::Backwards}}) {
        const std::string name = std::string(h.name) + ", " + std::to_string(h.pages) + " pages";
        benchmark::RegisterBenchmark(name.c_str(), check, sharedTable(h.pages, h.strips, h.order))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("hostile/two tables of 4 M strips, interleaved", check, interleaved(1u << 22))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/imaging-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    folder() = pattern;
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + folder() + "'").c_str());
    return 0;
}
