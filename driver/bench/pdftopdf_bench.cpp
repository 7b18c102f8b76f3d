// Benchmarks of the PDF filter kovrel-pdftopdf on a 200-page A4 document:
// without page operations, with scaling and with booklet covers, next to
// Ghostscript's pdfwrite and CUPS's pdftopdf alone on the same document;
// a poster of 4 x 4 sheets a page of a 10-page document; and a document of
// 100000 pages (each an object of its own) without page operations, which
// measures the reading of the pages.
//
// The programs run with argument vectors in a private temporary folder,
// their output going to a file there. The queue is the filter tests' PDF-only
// test PPD (a model of the 7746 series). A program that fails, or writes
// nothing, fails the benchmark: its standard error is printed and the
// program ends with exit code 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/pdf_docs.h"

namespace {

constexpr int kPages = 200;
constexpr int kPosterPages = 10;
constexpr int kLongPages = 100000;

struct Fixture {
    std::string dir, root, tmp, pdf, posterPdf, longPdf, ppd, out, err;
    bool ready = false;
    std::string error;
};

// Set once a benchmark failed: the program then ends with exit code 1.
bool g_failed = false;

// Runs a program with an argument vector and extra environment values, its
// standard output into `out`, its standard error into `err` (or nothing);
// true when it exited 0.
bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& out,
         const std::string& err = "") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        const int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        const int errFd = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(errFd, 2);
        dup2(null, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        char templ[] = "/tmp/kovrel-pdfbench-XXXXXX";
        if (!mkdtemp(templ)) {
            x.error = "no temporary folder";
            return x;
        }
        x.dir = templ;
        x.root = x.dir + "/root";
        x.tmp = x.dir + "/tmp";
        x.out = x.dir + "/out.pdf";
        namespace fs = std::filesystem;
        fs::create_directories(x.tmp);
        fs::create_directories(x.root + "/usr/bin");
        fs::create_directories(x.root + "/bin");
        fs::create_directories(x.root + "/usr/lib/cups/filter");
        fs::create_directories(x.root + "/opt/kovrel/com.kovrel.kovrel/scripts");
        fs::create_symlink("/usr/bin/gs", x.root + "/usr/bin/gs");
        fs::create_symlink("/bin/bash", x.root + "/bin/bash");
        fs::create_symlink("/usr/lib/cups/filter/pdftopdf", x.root + "/usr/lib/cups/filter/pdftopdf");
        fs::copy_file(PDFTOPDF_BENCH_SCRIPT, x.root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh");

        x.err = x.dir + "/program.err";
        x.ppd = PDFTOPDF_BENCH_PPD;
        if (access(x.ppd.c_str(), R_OK) != 0) {
            x.error = "no PPD " + x.ppd;
            return x;
        }

        // A text page repeated: each page shows its number and some lines.
        const auto make_doc = [&x](int pages, const std::string& pdf) {
            std::ostringstream ps;
            ps << "%!PS\n/Helvetica findfont 11 scalefont setfont\n1 1 " << pages << " {\n /n exch def\n"
               << " 72 780 moveto (Benchmark page ) show n 4 string cvs show\n"
               << " 0 1 40 { /i exch def 72 760 i 16 mul sub moveto"
               << " (The quick brown fox jumps over the lazy dog.) show } for\n"
               << " 0.6 setgray 72 60 200 60 rectfill 0 setgray showpage\n} for\n";
            const std::string psFile = x.dir + "/doc.ps";
            std::ofstream(psFile) << ps.str();
            return run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                        "-sOutputFile=" + pdf, psFile},
                       {}, "");
        };
        x.pdf = x.dir + "/doc.pdf";
        x.posterPdf = x.dir + "/poster.pdf";
        if (!make_doc(kPages, x.pdf) || !make_doc(kPosterPages, x.posterPdf)) {
            x.error = "Ghostscript could not make the document";
            return x;
        }
        x.longPdf = driver_test::make_many_pages_pdf(x.dir + "/long.pdf", kLongPages);
        if (x.longPdf.empty()) {
            x.error = "the long document could not be written";
            return x;
        }
        x.ready = true;
        return x;
    }();
    return f;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Marks the benchmark failed, with the reason and (when `withErr`) the tail
// of the program's standard error on our standard error.
void fail(benchmark::State& state, const std::string& why, bool withErr) {
    g_failed = true;
    std::string text = "pdftopdf_bench: " + why + "\n";
    if (withErr) {
        const std::string err = read_file(fixture().err);
        text += "--- standard error of the program (last 4000 bytes):\n" +
                (err.size() > 4000 ? err.substr(err.size() - 4000) : err) + "\n---\n";
    }
    fputs(text.c_str(), stderr);
    state.SkipWithError(why.c_str());
}

bool ready(benchmark::State& state) {
    if (fixture().ready) return true;
    fail(state, fixture().error, false);
    return false;
}

// One program over the document `iterations` times; a failure or an empty
// output fails the benchmark.
void run_program(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (!run(argv, env, f.out, f.err)) return fail(state, name + " failed", true);
    if (read_file(f.out).empty()) fail(state, name + " wrote nothing", true);
}

void filter(benchmark::State& state, const std::string& options, const std::string& pdf = fixture().pdf) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    const std::map<std::string, std::string> env = {{"PPD", f.ppd},
                                                    {"TMPDIR", f.tmp},
                                                    {"KOVREL_ROOT", f.root},
                                                    {"CUPS_SERVER", f.dir + "/no-scheduler.sock"},
                                                    {"DEVICE_URI", "socket://127.0.0.1:9"}};
    run_program(state, "kovrel-pdftopdf", {PDFTOPDF_BENCH_FILTER, "1", "bench", "bench", "1", options, pdf}, env);
}

void BM_FilterPlain(benchmark::State& state) { filter(state, ""); }
void BM_FilterScale(benchmark::State& state) { filter(state, "Scale=0.9"); }
void BM_FilterCovers(benchmark::State& state) {
    filter(state,
           "Booklet=True CoverPrint=True PrintOnFrontIn=True PrintOnFrontOut=False PrintOnBackIn=True "
           "PrintOnBackOut=True");
}

// Poster of 4 x 4 sheets a page: 160 sheets from 10 pages.
void BM_FilterPoster4(benchmark::State& state) { filter(state, "Poster=4", fixture().posterPdf); }

// 100000 pages: the page count and sizes read from the file.
void BM_FilterLongJob(benchmark::State& state) { filter(state, "", fixture().longPdf); }

void BM_GhostscriptPdfwrite(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    // Ghostscript writes its file itself: the file it names is the output.
    run_program(state, "Ghostscript", {"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", f.out, f.pdf},
                {});
}

void BM_CupsPdftopdf(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    run_program(state, "pdftopdf", {"/usr/lib/cups/filter/pdftopdf", "1", "bench", "bench", "1", "", f.pdf},
                {{"PPD", f.ppd}});
}

BENCHMARK(BM_FilterPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FilterScale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterCovers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterPoster4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FilterLongJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GhostscriptPdfwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CupsPdftopdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture's folder goes with the process.
    if (!fixture().dir.empty()) std::filesystem::remove_all(fixture().dir);
    return g_failed ? 1 : 0;
}
