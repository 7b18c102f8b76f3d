// The data check of the JPEG tool's TIFF reader: processor time per file, genuine documents beside hostile ones, and
// libtiff reading the genuine documents' directories alone. SHARED_TABLE_PAGES sets the pages of the files that share
// one table (1000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <tiffio.h>

#include "../jpegtool/Raster.h"
#include "GenuineDocuments.h"
#include "testing/HeaderTiff.h"

namespace {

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

// Pages with tables of their own whose strips fall between each other's (kovrel_testing::interleavedTables).
std::string interleaved(int pages, std::uint32_t strips)
{
    const std::string path = folder() + "/interleaved-" + std::to_string(pages) + "-" + std::to_string(strips) + ".tif";
    return writeFile(path, kovrel_testing::headerTiff(
                               kovrel_testing::interleavedTables(static_cast<std::uint32_t>(pages), strips)))
               ? path
               : std::string();
}

// Sets the process's peak resident memory back to what it holds now.
void resetPeakMemory()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
// The process's largest resident memory since resetPeakMemory, in MB.
double peakMemoryMB()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kiB = 0;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kiB) == 1)
            break;
    }
    if (f != nullptr)
        std::fclose(f);
    return static_cast<double>(kiB) / 1024;
}

// Reads every page's directory and checks the file's data, and stops before the first page is decoded.
void check(benchmark::State& state, const std::string& path)
{
    if (path.empty()) {
        state.SkipWithError("the file could not be made");
        return;
    }
    std::string verdict;
    resetPeakMemory();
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
    // The process's own, the files' bytes not among them (they are written before).
    state.counters["peak_MB"] = peakMemoryMB();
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
    for (const kovrel_bench::Document& d : kovrel_bench::makeGenuineDocuments(folder())) {
        benchmark::RegisterBenchmark(("genuine/" + d.name).c_str(), check, d.path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff, directories alone/" + d.name).c_str(), libtiffDirectories, d.path)
            ->Unit(benchmark::kMillisecond);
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
    // Pages with tables of their own, whose strips fall between each other's: as many pieces of data as a file may
    // have (4,194,000), and twice as many (refused).
    struct Interleaved {
        const char* name;
        int pages;
        std::uint32_t strips;
    };
    for (const Interleaved& i : {Interleaved{"hostile/1000 tables of 4194 strips, interleaved", 1000, 4194},
                                 Interleaved{"hostile/100 tables of 41940 strips, interleaved", 100, 41940},
                                 Interleaved{"hostile/two tables of 4 M strips, interleaved", 2, 1u << 22}}) {
        benchmark::RegisterBenchmark(i.name, check, interleaved(i.pages, i.strips))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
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
