// Fuzz target: rastertokovrel's reading of a raster stream - the page
// headers above all, then everything the job flow does with them (paper and
// size choice, rotations, halftoning, coding, the command stream) - as the
// filter runs on a raster file. The first byte chooses the queue (one test
// PPD per dialect and model group, as made or with its largest page cut to
// 144 x 216 points, so that most inputs make small pages and the fuzzer
// spends its time on headers rather than on pixels), the second the job
// options; the rest is the raster stream.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "job_flow.h"

namespace {

const char* const kPpds[] = {"kovrel-c.ppd", "kovrel-z.ppd", "kovrel-m.ppd", "kovrel-qe.ppd", "kovrel-z-w4390.ppd"};
const char* const kOptions[] = {"",
                                "ImageRotation=true",
                                "FeedLongEdge=true",
                                "NegativePrint=true DPI1200=true",
                                "Collate=true",
                                "PageSize=Custom.400x300",
                                "noDPI1200 InputSlot=Tray2 TonerMode=true Density=4",
                                "PageSize=A5 Duplex=DuplexTumble"};

// A private folder for the raster file and the filter's temporary files,
// made once and removed at exit.
struct Folder {
    Folder() {
        char name[] = "/tmp/rastertokovrel-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        path = name;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& folder() {
    static const Folder made;
    return made.path;
}

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    if (at == std::string::npos) std::abort();  // the test PPDs changed: update the fuzz program
    text->replace(at, from.size(), to);
}

// The test PPD with the page size limits cut to 144 x 216 points, in the
// private folder.
void write_small_ppd(const char* name) {
    std::string text = read_text(std::string(DRIVER_FUZZ_PPD_DIR) + "/" + name);
    replace(&text, "*MaxMediaWidth: \"842\"", "*MaxMediaWidth: \"144\"");
    replace(&text, "*MaxMediaHeight: \"1224\"", "*MaxMediaHeight: \"216\"");
    replace(&text, "Width: 1 points 144 842", "Width: 1 points 72 144");
    replace(&text, "Height: 2 points 144 1224", "Height: 2 points 72 216");
    FILE* f = std::fopen((folder() + "/small-" + name).c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The printer data goes nowhere; waits of the flow are skipped; fixed
    // paths (the colour library) point into the private folder.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) std::abort();
    close(null);
    setenv("TMPDIR", folder().c_str(), 1);
    setenv("KOVREL_ROOT", folder().c_str(), 1);
    setenv("KOVREL_FILTER_NO_WAIT", "1", 1);
    for (const char* name : kPpds) write_small_ppd(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string file = folder() + "/job.ras";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    // Queue bytes 0-4 and 25-29, 50-54 ...: the PPD as made; the others: cut.
    constexpr size_t kQueues = sizeof kPpds / sizeof kPpds[0];
    const char* name = kPpds[data[0] % kQueues];
    const std::string ppd = (data[0] / kQueues) % 5 == 0 ? std::string(DRIVER_FUZZ_PPD_DIR) + "/" + name
                                                          : folder() + "/small-" + name;
    setenv("PPD", ppd.c_str(), 1);

    std::vector<std::string> args = {"rastertokovrel", "1", "fuzz", "fuzz job", "1",
                                     kOptions[data[1] % (sizeof kOptions / sizeof kOptions[0])], file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The filter takes SIGTERM, SIGALRM and its timer for the job (the
    // keep-alive); libFuzzer gets them back afterwards.
    struct sigaction term, alarm;
    struct itimerval timer;
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGALRM, nullptr, &alarm);
    getitimer(ITIMER_REAL, &timer);
    rastertokovrel_main(static_cast<int>(args.size()), argv.data());
    sigaction(SIGTERM, &term, nullptr);
    sigaction(SIGALRM, &alarm, nullptr);
    setitimer(ITIMER_REAL, &timer, nullptr);
    return 0;
}
