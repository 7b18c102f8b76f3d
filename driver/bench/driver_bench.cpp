// Benchmarks: the JBIG1 encoder next to jbigkit (its pbmtojbg program and
// its library) on one halftoned A4 page at 600 dpi with the same options,
// and the rastertokovrel filter next to CUPS's rastertohp on the same raster;
// a PDF job through rastertokovrel next to gstoraster piped into rastertohp.
//
// The page is a document page rendered by Ghostscript's cups device; the
// programs run with argument vectors in a private temporary folder.
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <jbig.h>
}

#include "gdi_state.h"
#include "halftone.h"
#include "kovreljbig/kovrel_jbig.h"

namespace {

// Platform Z's A4 page and the stripe height of platform M.
constexpr uint32_t kWidth = 4736;
constexpr uint32_t kHeight = 6784;
constexpr uint32_t kL0 = 256;
constexpr int kFilterPages = 10;

const char* const kPage = R"(%!PS
/Helvetica findfont 11 scalefont setfont
72 780 moveto (A benchmark page: text lines, gray areas and lines.) show
0 1 50 { /i exch def 72 760 i 12 mul sub moveto
  (The quick brown fox jumps over the lazy dog, line ) show i 3 string cvs show } for
0.5 setgray 72 80 200 120 rectfill 0.85 setgray 300 80 220 120 rectfill
0 setgray 4 setlinewidth 72 60 moveto 520 200 lineto stroke
newpath 420 600 60 0 360 arc 0.3 setgray fill showpage
)";

struct Fixture {
    std::string dir;
    std::string pdf;              // the page kFilterPages times, as a PDF
    std::vector<uint8_t> bitmap;  // the halftoned page, packed
    std::string pbm;              // the same as a PBM file
    std::string raster8;          // A4 pages, 8-bit gray (the filter's input)
    std::string raster1;          // the same pages, 1-bit black
    std::string kovrelPpd;
    std::string hpPpd;
    bool ready = false;
    std::string error;
};

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& in,
        const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        const int i = in.empty() ? open("/dev/null", O_RDONLY) : open(in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open("/dev/null", O_WRONLY);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `pages` copies of one page as a CUPS raster, 8-bit gray or 1-bit
// black (dots where the halftone prints).
bool write_raster(const std::string& path, const cups_page_header2_t& gray, const std::vector<uint8_t>& pixels,
                  bool oneBit, const std::vector<uint8_t>& bitmap) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    bool ok = ras != nullptr;
    for (int p = 0; p < kFilterPages && ok; ++p) {
        cups_page_header2_t h = gray;
        if (oneBit) {
            h.cupsWidth = kWidth;
            h.cupsHeight = kHeight;
            h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
            h.cupsBytesPerLine = kWidth / 8;
            h.cupsColorSpace = CUPS_CSPACE_K;
            ok = cupsRasterWriteHeader2(ras, &h) &&
                 cupsRasterWritePixels(ras, const_cast<unsigned char*>(bitmap.data()), static_cast<unsigned>(bitmap.size()));
        } else {
            ok = cupsRasterWriteHeader2(ras, &h) &&
                 cupsRasterWritePixels(ras, const_cast<unsigned char*>(pixels.data()), static_cast<unsigned>(pixels.size()));
        }
    }
    if (ras) cupsRasterClose(ras);
    close(fd);
    return ok;
}

Fixture make_fixture() {
    Fixture f;
    char tmpl[] = "/tmp/kovrel-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return f;
    f.dir = tmpl;
    std::ofstream(f.dir + "/page.ps") << kPage;
    const std::string ras = f.dir + "/rendered.ras";
    if (run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cups", "-r600", "-dcupsColorSpace=0",
             "-dcupsBitsPerColor=8", "-sPAPERSIZE=a4", "-sOutputFile=" + ras, f.dir + "/page.ps"},
            {}, "", f.dir + "/gs.log") != 0) {
        f.error = "Ghostscript could not render the page";
        return f;
    }
    const int fd = open(ras.c_str(), O_RDONLY);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    std::vector<uint8_t> pixels;
    if (!r || !cupsRasterReadHeader2(r, &h)) {
        f.error = "no page in the rendered raster";
        return f;
    }
    pixels.resize(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight);
    cupsRasterReadPixels(r, pixels.data(), static_cast<unsigned>(pixels.size()));
    cupsRasterClose(r);
    close(fd);

    // The printable area of platform Z, halftoned as the filter does.
    std::vector<uint8_t> gray(static_cast<size_t>(kWidth) * kHeight, 255);
    const uint32_t skip = (h.cupsBytesPerLine - kWidth) / 2;
    for (uint32_t y = 0; y < kHeight && y < h.cupsHeight; ++y)
        std::memcpy(gray.data() + static_cast<size_t>(y) * kWidth, pixels.data() + static_cast<size_t>(y) * h.cupsBytesPerLine + skip,
                    kWidth);
    f.bitmap.assign(static_cast<size_t>(kWidth) * kHeight / 8, 0);
    HalftoneDither(gray.data(), kWidth, kHeight, f.bitmap.data(), kWidth, 0, 0, 2);
    // The same page kFilterPages times as a PDF job.
    std::string many = "%!PS\n/pg {\n" + std::string(kPage).substr(4) + "} def\n";
    for (int p = 0; p < kFilterPages; ++p) many += "pg\n";
    std::ofstream(f.dir + "/pages.ps") << many;
    f.pdf = f.dir + "/pages.pdf";
    if (run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
             "-sOutputFile=" + f.pdf, f.dir + "/pages.ps"},
            {}, "", f.dir + "/gs-pdf.log") != 0) {
        f.error = "Ghostscript could not write the PDF job";
        return f;
    }
    f.pbm = f.dir + "/page.pbm";
    std::ofstream pbm(f.pbm, std::ios::binary);
    pbm << "P4\n" << kWidth << " " << kHeight << "\n";
    pbm.write(reinterpret_cast<const char*>(f.bitmap.data()), static_cast<std::streamsize>(f.bitmap.size()));
    pbm.close();

    f.raster8 = f.dir + "/pages8.ras";
    f.raster1 = f.dir + "/pages1.ras";
    if (!write_raster(f.raster8, h, pixels, false, f.bitmap) || !write_raster(f.raster1, h, pixels, true, f.bitmap)) {
        f.error = "cannot write the rasters";
        return f;
    }

    // The queue PPDs: our platform Z test PPD and CUPS's sample LaserJet.
    std::string ppd = read_file(DRIVER_BENCH_PPD_TEMPLATE);
    const std::map<std::string, std::string> fill = {{"@PCFILE@", "KVZ.PPD"}, {"@PRODUCT@", "Kovrel KV6158"},
                                                     {"@MODEL@", "Kovrel KV6158 Series"}, {"@REASONS@", ""}};
    for (const auto& kv : fill)
        for (size_t at; (at = ppd.find(kv.first)) != std::string::npos;) ppd.replace(at, kv.first.size(), kv.second);
    f.kovrelPpd = f.dir + "/kovrel.ppd";
    std::ofstream(f.kovrelPpd) << ppd;
    run({"ppdc", "-d", f.dir, "/usr/share/cups/drv/sample.drv"}, {}, "", f.dir + "/ppdc.log");
    f.hpPpd = f.dir + "/laserjet.ppd";
    f.ready = true;
    return f;
}

Fixture& fixture() {
    static Fixture f = make_fixture();
    return f;
}

void collect(unsigned char* data, size_t len, void* ctx) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), data, data + len);
}

std::vector<uint8_t> kovrel_code() {
    std::vector<uint8_t> out;
    kovrel_compress(kWidth, kHeight, kL0, fixture().bitmap.data(), &out, collect);
    return out;
}

void BM_KovrelCompress(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    size_t coded = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        out.reserve(1 << 20);
        kovrel_compress(kWidth, kHeight, kL0, f.bitmap.data(), &out, collect);
        coded = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bitmap.size()));
    state.counters["coded_bytes"] = static_cast<double>(coded);
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// jbigkit's library with the same options: one layer, two-line template,
// TPBON, no deterministic prediction, no AT moves, stripes of 256 lines.
void BM_LibjbigEncode(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        std::vector<uint8_t> out;
        std::vector<uint8_t> copy = f.bitmap;
        unsigned char* planes[1] = {copy.data()};
        jbg_enc_state s;
        jbg_enc_init(&s, kWidth, kHeight, 1, planes, collect, &out);
        jbg_enc_layers(&s, 0);
        jbg_enc_options(&s, 0, JBG_LRLTWO | JBG_TPBON, kL0, 0, 0);
        jbg_enc_out(&s);
        jbg_enc_free(&s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bitmap.size()));
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// jbigkit's pbmtojbg program (the whole run: start, reading the PBM,
// coding, writing) with the same options; also compares the coded bytes.
void BM_Pbmtojbg(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    const std::string out = f.dir + "/page.jbg";
    for (auto _ : state)
        run({"pbmtojbg", "-q", "-p", "72", "-m", "0", "-s", std::to_string(kL0), f.pbm, out}, {}, "", f.dir + "/pbmtojbg.log");
    const std::string bie = read_file(out);
    const std::vector<uint8_t> ours = kovrel_code();
    const bool identical = bie.size() > 20 && bie.size() - 20 == ours.size() &&
                           std::memcmp(bie.data() + 20, ours.data(), ours.size()) == 0;
    state.counters["identical_to_kovrel"] = identical ? 1 : 0;
    state.counters["coded_bytes"] = static_cast<double>(bie.size() > 20 ? bie.size() - 20 : 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bitmap.size()));
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_filter(benchmark::State& state, const std::string& program, const std::string& ppd, const std::string& raster) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    if (access(ppd.c_str(), R_OK) != 0) return state.SkipWithError(("no PPD " + ppd).c_str());
    const std::map<std::string, std::string> env = {{"PPD", ppd}, {"TMPDIR", f.dir}, {"KOVREL_FILTER_NO_WAIT", "1"}};
    int status = 0;
    for (auto _ : state) status |= run({program, "1", "bench", "bench", "1", ""}, env, raster, f.dir + "/filter.out");
    if (status != 0) state.SkipWithError("the filter failed");
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFilterPages, benchmark::Counter::kIsRate);
    state.counters["output_bytes_per_page"] = static_cast<double>(read_file(f.dir + "/filter.out").size()) / kFilterPages;
}

void BM_Rastertokovrel(benchmark::State& state) {
    run_filter(state, DRIVER_BENCH_FILTER, fixture().kovrelPpd, fixture().raster8);
}

void BM_RastertohpSameRaster(benchmark::State& state) {
    run_filter(state, "/usr/lib/cups/filter/rastertohp", fixture().hpPpd, fixture().raster8);
}

// A PDF job: rastertokovrel runs gstoraster itself and codes the pages as
// they come.
void BM_RastertokovrelPdf(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    const std::map<std::string, std::string> env = {{"PPD", f.kovrelPpd}, {"TMPDIR", f.dir},
                                                    {"KOVREL_FILTER_NO_WAIT", "1"},
                                                    {"FINAL_CONTENT_TYPE", "application/vnd.cups-pdf"}};
    int status = 0;
    for (auto _ : state)
        status |= run({DRIVER_BENCH_FILTER, "1", "bench", "bench", "1", "", f.pdf}, env, "", f.dir + "/filter.out");
    if (status != 0) state.SkipWithError("the filter failed");
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFilterPages, benchmark::Counter::kIsRate);
}

// The same PDF through gstoraster piped into rastertohp, as CUPS would chain them.
void BM_GstorasterToRastertohpPdf(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError(f.error.c_str());
    if (access(f.hpPpd.c_str(), R_OK) != 0) return state.SkipWithError(("no PPD " + f.hpPpd).c_str());
    int status = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) return state.SkipWithError("no pipe");
        const pid_t gs = fork();
        if (gs == 0) {
            setenv("PPD", f.kovrelPpd.c_str(), 1);
            setenv("TMPDIR", f.dir.c_str(), 1);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const int e = open("/dev/null", O_WRONLY);
            dup2(e, 2);
            execl("/usr/lib/cups/filter/gstoraster", "gstoraster", "1", "bench", "bench", "1", "", f.pdf.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        const std::string in = "/dev/fd/" + std::to_string(fds[0]);
        status |= run({"/usr/lib/cups/filter/rastertohp", "1", "bench", "bench", "1", ""},
                      {{"PPD", f.hpPpd}, {"TMPDIR", f.dir}}, in, f.dir + "/filter.out");
        close(fds[0]);
        int gsStatus = 0;
        waitpid(gs, &gsStatus, 0);
        status |= WIFEXITED(gsStatus) ? WEXITSTATUS(gsStatus) : 1;
    }
    if (status != 0) state.SkipWithError("the pipeline failed");
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFilterPages, benchmark::Counter::kIsRate);
}

// rastertohp's own input kind: the same pages as 1-bit black at 600 dpi.
void BM_RastertohpOneBit(benchmark::State& state) {
    run_filter(state, "/usr/lib/cups/filter/rastertohp", fixture().hpPpd, fixture().raster1);
}

BENCHMARK(BM_KovrelCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjbigEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pbmtojbg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rastertokovrel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RastertohpSameRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RastertohpOneBit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RastertokovrelPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GstorasterToRastertohpPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixture().dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fixture().dir, ec);
    }
    return 0;
}
