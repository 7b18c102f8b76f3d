// Benchmarks: the JBIG1 encoder next to jbigkit (its pbmtojbg program and
// its library) on one halftoned A4 page at 600 dpi with the same options,
// and the rastertokovrel filter next to CUPS's rastertohp on the same raster;
// a ten-page PDF job through kovrel-pdftopdf piped into rastertokovrel (and
// through rastertokovrel alone) next to gstoraster piped into rastertohp,
// gstoraster rendering 1-bit pages with Ghostscript's halftone or our 8-bit
// pages, all at 600 dpi; and the floor of our PDF job (its steps without our
// page work).
//
// The page is a document page rendered by Ghostscript's cups device; the
// programs run with argument vectors in a private temporary folder. Our
// queue is the PDF queue's test PPD of the filter tests (600 dpi, platform
// Z). A program that fails, or writes nothing, fails the benchmark: its
// standard error is printed and the program ends with exit code 1.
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
    std::string root;             // KOVREL_ROOT of our filters: the programs they run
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

// One program of a benchmark run: its argument vector and extra environment.
struct Program {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};

// Set once a benchmark failed: the program then ends with exit code 1.
bool g_failed = false;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Marks the benchmark failed, with the reason and the tail of the failing
// program's standard error (when one is named) on our standard error.
void fail(benchmark::State& state, const std::string& why, const std::string& errFile = "") {
    g_failed = true;
    std::string text = "driver_bench: " + why + "\n";
    if (!errFile.empty()) {
        const std::string err = read_file(errFile);
        text += "--- standard error of the program (last 4000 bytes):\n" +
                (err.size() > 4000 ? err.substr(err.size() - 4000) : err) + "\n---\n";
    }
    fputs(text.c_str(), stderr);
    state.SkipWithError(why.c_str());
}

// Runs the programs as a pipeline (each one's standard output into the
// next one's standard input), the first reading `in` (or nothing), the last
// writing `out`, program i's standard error into errs[i]. Returns the index
// of the first program that did not exit 0, or -1 when all did.
int run_pipeline(const std::vector<Program>& programs, const std::string& in, const std::string& out,
                 const std::vector<std::string>& errs) {
    std::vector<pid_t> pids;
    int input = in.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : open(in.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t i = 0; i < programs.size(); ++i) {
        int fds[2] = {-1, -1};
        const bool last = i + 1 == programs.size();
        if (!last && pipe2(fds, O_CLOEXEC) != 0) break;
        const int output = last ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : fds[1];
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& kv : programs[i].env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
            const int e = open(errs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(input, 0);
            dup2(output, 1);
            dup2(e, 2);
            std::vector<char*> args;
            for (const auto& a : programs[i].argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        pids.push_back(pid);
        close(input);
        close(output);
        input = fds[0];
    }
    if (input >= 0) close(input);
    int failed = pids.size() == programs.size() ? -1 : static_cast<int>(pids.size());
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        if (failed < 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failed = static_cast<int>(i);
    }
    return failed;
}

// One program; 0 when it exited 0, else 1.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& in,
        const std::string& out) {
    return run_pipeline({{argv, env}}, in, out, {"/dev/null"}) < 0 ? 0 : 1;
}

Fixture& fixture();

bool ready(benchmark::State& state) {
    if (fixture().ready) return true;
    fail(state, fixture().error);
    return false;
}

// Runs a pipeline `times` times into the fixture's folder; a run with a
// failing program or no output fails the benchmark. Counts pages per second
// and the output's bytes per page.
void run_job(benchmark::State& state, const std::vector<Program>& programs, const std::string& in) {
    Fixture& f = fixture();
    const std::string out = f.dir + "/job.out";
    std::vector<std::string> errs;
    for (size_t i = 0; i < programs.size(); ++i) errs.push_back(f.dir + "/job" + std::to_string(i) + ".err");
    for (auto _ : state) {
        const int failed = run_pipeline(programs, in, out, errs);
        if (failed >= 0) return fail(state, programs[static_cast<size_t>(failed)].argv[0] + " failed", errs[static_cast<size_t>(failed)]);
    }
    const size_t bytes = read_file(out).size();
    if (bytes == 0) return fail(state, programs.back().argv[0] + " wrote nothing", errs.back());
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFilterPages, benchmark::Counter::kIsRate);
    state.counters["output_bytes_per_page"] = static_cast<double>(bytes) / kFilterPages;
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

    // The queue PPDs: the filter tests' PDF queue (600 dpi, platform Z) and
    // CUPS's sample LaserJet, asked for 600 dpi by the jobs.
    f.kovrelPpd = DRIVER_BENCH_PPD;
    if (access(f.kovrelPpd.c_str(), R_OK) != 0) {
        f.error = "no PPD " + f.kovrelPpd;
        return f;
    }
    if (run({"ppdc", "-d", f.dir, "/usr/share/cups/drv/sample.drv"}, {}, "", f.dir + "/ppdc.log") != 0) {
        f.error = "ppdc could not make CUPS's sample PPDs";
        return f;
    }
    f.hpPpd = f.dir + "/laserjet.ppd";
    if (access(f.hpPpd.c_str(), R_OK) != 0) {
        f.error = "no PPD " + f.hpPpd;
        return f;
    }
    // The programs our filters run, under a root of their own.
    namespace fs = std::filesystem;
    f.root = f.dir + "/root";
    std::error_code ec;
    fs::create_directories(f.root + "/usr/bin", ec);
    fs::create_directories(f.root + "/bin", ec);
    fs::create_directories(f.root + "/usr/lib/cups/filter", ec);
    fs::create_directories(f.root + "/opt/kovrel/com.kovrel.kovrel/scripts", ec);
    fs::create_symlink("/usr/bin/gs", f.root + "/usr/bin/gs", ec);
    fs::create_symlink("/bin/bash", f.root + "/bin/bash", ec);
    fs::create_symlink("/usr/lib/cups/filter/pdftopdf", f.root + "/usr/lib/cups/filter/pdftopdf", ec);
    fs::create_symlink("/usr/lib/cups/filter/gstoraster", f.root + "/usr/lib/cups/filter/gstoraster", ec);
    fs::copy_file(DRIVER_BENCH_PDFSCALE, f.root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh", ec);
    if (ec) {
        f.error = "cannot lay out the filters' root: " + ec.message();
        return f;
    }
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
    if (!ready(state)) return;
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
    if (!ready(state)) return;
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
    if (!ready(state)) return;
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

// Our filters' environment: the queue's PPD, a private temporary folder and
// root, no waits, no scheduler, a device that is not there.
std::map<std::string, std::string> kovrel_env(const std::string& contentType) {
    Fixture& f = fixture();
    std::map<std::string, std::string> env = {{"PPD", f.kovrelPpd},
                                              {"TMPDIR", f.dir},
                                              {"KOVREL_ROOT", f.root},
                                              {"KOVREL_FILTER_NO_WAIT", "1"},
                                              {"CUPS_SERVER", f.dir + "/no-scheduler.sock"},
                                              {"DEVICE_URI", "socket://127.0.0.1:9"}};
    if (!contentType.empty()) env["FINAL_CONTENT_TYPE"] = contentType;
    return env;
}

std::map<std::string, std::string> hp_env() { return {{"PPD", fixture().hpPpd}, {"TMPDIR", fixture().dir}}; }

const std::vector<std::string> kJobArgs = {"1", "bench", "bench", "1"};

std::vector<std::string> job_argv(const std::string& program, const std::string& options,
                                  const std::string& file = "") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), kJobArgs.begin(), kJobArgs.end());
    argv.push_back(options);
    if (!file.empty()) argv.push_back(file);
    return argv;
}

// Raster filter: ten 8-bit pages at 600 dpi.
void BM_Rastertokovrel(benchmark::State& state) {
    if (!ready(state)) return;
    run_job(state, {{job_argv(DRIVER_BENCH_FILTER, ""), kovrel_env("")}}, fixture().raster8);
}

void BM_RastertohpSameRaster(benchmark::State& state) {
    if (!ready(state)) return;
    run_job(state, {{job_argv("/usr/lib/cups/filter/rastertohp", ""), hp_env()}}, fixture().raster8);
}

// rastertohp's own input kind: the same pages as 1-bit black at 600 dpi.
void BM_RastertohpOneBit(benchmark::State& state) {
    if (!ready(state)) return;
    run_job(state, {{job_argv("/usr/lib/cups/filter/rastertohp", ""), hp_env()}}, fixture().raster1);
}

// A PDF job as CUPS runs it on our PDF queue: kovrel-pdftopdf, then
// rastertokovrel, which runs gstoraster itself and codes the pages as they
// come.
void BM_PdftopdfRastertokovrelPdf(benchmark::State& state) {
    if (!ready(state)) return;
    const auto env = kovrel_env("application/vnd.cups-pdf");
    run_job(state, {{job_argv(DRIVER_BENCH_PDFTOPDF, "", fixture().pdf), env}, {job_argv(DRIVER_BENCH_FILTER, ""), env}},
            "");
}

// The same PDF through rastertokovrel alone.
void BM_RastertokovrelPdf(benchmark::State& state) {
    if (!ready(state)) return;
    run_job(state, {{job_argv(DRIVER_BENCH_FILTER, "", fixture().pdf), kovrel_env("application/vnd.cups-pdf")}}, "");
}

// The same PDF through gstoraster piped into rastertohp, as CUPS would chain
// them on the LaserJet queue at 600 dpi: 1-bit pages, Ghostscript's halftone.
void BM_GstorasterToRastertohpPdfOneBit(benchmark::State& state) {
    if (!ready(state)) return;
    run_job(state,
            {{job_argv("/usr/lib/cups/filter/gstoraster", "Resolution=600dpi", fixture().pdf), hp_env()},
             {job_argv("/usr/lib/cups/filter/rastertohp", "Resolution=600dpi"), hp_env()}},
            "");
}

// The floor of our PDF job: the steps CUPS and the raster filter take
// without our page work - kovrel-pdftopdf, then gstoraster rendering the
// queue's 8-bit 600 dpi pages into a pipe whose bytes are only counted.
void BM_PdftopdfGstorasterFloor(benchmark::State& state) {
    if (!ready(state)) return;
    const auto env = kovrel_env("application/vnd.cups-pdf");
    auto gsEnv = kovrel_env("");
    run_job(state,
            {{job_argv(DRIVER_BENCH_PDFTOPDF, "", fixture().pdf), env},
             {job_argv("/usr/lib/cups/filter/gstoraster", ""), gsEnv},
             {{"/usr/bin/wc", "-c"}, {}}},
            "");
}

// gstoraster rendering our queue's 8-bit 600 dpi pages, piped into rastertohp.
void BM_GstorasterToRastertohpPdf8Bit(benchmark::State& state) {
    if (!ready(state)) return;
    auto gsEnv = kovrel_env("");
    run_job(state,
            {{job_argv("/usr/lib/cups/filter/gstoraster", "", fixture().pdf), gsEnv},
             {job_argv("/usr/lib/cups/filter/rastertohp", "Resolution=600dpi"), hp_env()}},
            "");
}

BENCHMARK(BM_KovrelCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjbigEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pbmtojbg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rastertokovrel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RastertohpSameRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RastertohpOneBit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftopdfRastertokovrelPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RastertokovrelPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GstorasterToRastertohpPdfOneBit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PdftopdfGstorasterFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GstorasterToRastertohpPdf8Bit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixture().dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fixture().dir, ec);
    }
    return g_failed ? 1 : 0;
}
