// Benchmarks of the PDF filter kovrel-pdftopdf on a 200-page A4 document:
// without page operations, with scaling and with booklet covers, next to
// Ghostscript's pdfwrite and CUPS's pdftopdf alone on the same document.
//
// The programs run with argument vectors in a private temporary folder,
// their output going to a file there.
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

namespace {

constexpr int kPages = 200;

struct Fixture {
    std::string dir, root, tmp, pdf, ppd, out;
    bool ready = false;
    std::string error;
};

// Runs a program with an argument vector and extra environment values, its
// standard output into `out`; true when it exited 0.
bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        const int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        dup2(fd, 1);
        dup2(null, 2);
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
        fs::create_directories(x.root + "/usr/lib/cups/filter");
        fs::create_directories(x.root + "/opt/kovrel/com.kovrel.kovrel/scripts");
        fs::create_symlink("/usr/bin/gs", x.root + "/usr/bin/gs");
        fs::create_symlink("/usr/lib/cups/filter/pdftopdf", x.root + "/usr/lib/cups/filter/pdftopdf");
        fs::copy_file(PDFTOPDF_BENCH_SCRIPT, x.root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh");

        // The test PPD template with a model of the 7746 series.
        std::ifstream in(PDFTOPDF_BENCH_PPD_TEMPLATE);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string ppd = ss.str();
        const std::map<std::string, std::string> fields = {
            {"@PCFILE@", "KVBENCH.PPD"}, {"@PRODUCT@", "Kovrel P7746DN"}, {"@MODEL@", "Kovrel P7746DN Series"},
            {"@REASONS@", ""}, {"@FILTERS@", "*cupsFilter: \"application/vnd.cups-pdf 0 kovrel-pdftopdf\""}};
        for (const auto& f : fields)
            for (size_t p; (p = ppd.find(f.first)) != std::string::npos;) ppd.replace(p, f.first.size(), f.second);
        x.ppd = x.dir + "/bench.ppd";
        std::ofstream(x.ppd) << ppd;

        // A text page repeated: each page shows its number and some lines.
        std::ostringstream ps;
        ps << "%!PS\n/Helvetica findfont 11 scalefont setfont\n1 1 " << kPages << " {\n /n exch def\n"
           << " 72 780 moveto (Benchmark page ) show n 4 string cvs show\n"
           << " 0 1 40 { /i exch def 72 760 i 16 mul sub moveto"
           << " (The quick brown fox jumps over the lazy dog.) show } for\n"
           << " 0.6 setgray 72 60 200 60 rectfill 0 setgray showpage\n} for\n";
        const std::string psFile = x.dir + "/doc.ps";
        std::ofstream(psFile) << ps.str();
        x.pdf = x.dir + "/doc.pdf";
        if (!run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                  "-sOutputFile=" + x.pdf, psFile},
                 {}, "")) {
            x.error = "Ghostscript could not make the document";
            return x;
        }
        x.ready = true;
        return x;
    }();
    return f;
}

void filter(benchmark::State& state, const std::string& options) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::map<std::string, std::string> env = {{"PPD", f.ppd},
                                                    {"TMPDIR", f.tmp},
                                                    {"KOVREL_ROOT", f.root},
                                                    {"CUPS_SERVER", f.dir + "/no-scheduler.sock"},
                                                    {"DEVICE_URI", "socket://127.0.0.1:9"}};
    for (auto _ : state)
        if (!run({PDFTOPDF_BENCH_FILTER, "1", "bench", "bench", "1", options, f.pdf}, env, f.out))
            state.SkipWithError("the filter failed");
}

void BM_FilterPlain(benchmark::State& state) { filter(state, ""); }
void BM_FilterScale(benchmark::State& state) { filter(state, "Scale=0.9"); }
void BM_FilterCovers(benchmark::State& state) {
    filter(state,
           "Booklet=True CoverPrint=True PrintOnFrontIn=True PrintOnFrontOut=False PrintOnBackIn=True "
           "PrintOnBackOut=True");
}

void BM_GhostscriptPdfwrite(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", f.out, f.pdf}, {}, ""))
            state.SkipWithError("Ghostscript failed");
}

void BM_CupsPdftopdf(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!run({"/usr/lib/cups/filter/pdftopdf", "1", "bench", "bench", "1", "", f.pdf}, {{"PPD", f.ppd}}, f.out))
            state.SkipWithError("pdftopdf failed");
}

BENCHMARK(BM_FilterPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FilterScale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterCovers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GhostscriptPdfwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CupsPdftopdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture's folder goes with the process.
    if (!fixture().dir.empty()) std::filesystem::remove_all(fixture().dir);
    return 0;
}
