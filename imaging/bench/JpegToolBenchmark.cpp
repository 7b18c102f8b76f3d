// Whole conversions of the JPEG tool on genuine documents, as the receiver runs it (BMP of every page): processor
// time, elapsed time and page faults of each run, ours beside other builds of the tool named on the command line (the previous
// commit's) and beside libtiff's tiffcp decoding the same pages into an uncompressed TIFF.
//
//   imaging_jpegtool_benchmark [-n RUNS] [[NAME=]OTHER_KOVREL_JPEGTOOL ...]
//
// The tools run in turn, ours first, RUNS rounds a document (5), so that a change of the machine's load falls on
// all of them alike; the figures are medians (processor time with its min-max), and each other build's ratios are
// the medians of the ratios of its runs to ours side by side. The first round compares the page images of every build with ours, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "GenuineDocuments.h"

extern char** environ;

namespace {

// libtiff's copier, the yardstick: the same pages decoded and written again without compression.
constexpr const char* kTiffcp = "/usr/bin/tiffcp";

struct Tool {
    std::string name;
    std::string path;
    bool jpegTool;  // else tiffcp
};

// One finished run of a tool.
struct Run {
    bool ok = false;
    double cpuSeconds = 0;   // user and system
    double wallSeconds = 0;  // from the start to the end of the child
    long pageFaults = 0;    // minor and major
};

// Runs argv with its output thrown away, as a child whose own use of the machine wait4 reports; ok when it ended
// with `success`.
Run runChild(const std::vector<std::string>& argv, int success)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    clock_gettime(CLOCK_MONOTONIC, &end);
    run.wallSeconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == success;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.pageFaults = usage.ru_minflt + usage.ru_majflt;
    return run;
}

// The files of a folder, by name.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A digest of the files of a folder, their names and bytes (FNV-1a).
std::uint64_t digestOf(const std::string& folder)
{
    std::uint64_t digest = 14695981039346656037ull;
    auto take = [&](const char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            digest = (digest ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    };
    std::vector<char> block(1 << 20);
    for (const std::string& name : filesIn(folder)) {
        take(name.c_str(), name.size() + 1);
        std::ifstream in(folder + "/" + name, std::ios::binary);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            take(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return digest;
}

void emptyFolder(const std::string& folder)
{
    for (const std::string& name : filesIn(folder))
        std::remove((folder + "/" + name).c_str());
}

// The median of values (not empty).
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every tool on one document, in turn for `rounds` rounds; prints a line per tool. False when a run failed or a
// build's page images differ from ours.
bool compare(const kovrel_bench::Document& document, const std::vector<Tool>& tools, int rounds,
             const std::string& folder)
{
    const std::string out = folder + "/out";
    mkdir(out.c_str(), 0700);
    std::vector<std::vector<Run>> runs(tools.size());
    std::vector<std::uint64_t> digests(tools.size(), 0);
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            const Tool& tool = tools[t];
            const Run run = tool.jpegTool ? runChild({tool.path, folder, "BMP", document.path, out + "/page.bmp"}, 1)
                                          : runChild({tool.path, "-c", "none", document.path, out + "/copy.tif"}, 0);
            ok = ok && run.ok;
            runs[t].push_back(run);
            if (round == 0 && tool.jpegTool)
                digests[t] = digestOf(out);
            emptyFolder(out);
        }
    }
    std::printf("%s\n", document.name.c_str());
    for (std::size_t t = 0; t < tools.size(); ++t) {
        std::vector<double> cpu, wall, faults, ratios, wallRatios;
        for (std::size_t r = 0; r < runs[t].size(); ++r) {
            cpu.push_back(runs[t][r].cpuSeconds);
            wall.push_back(runs[t][r].wallSeconds);
            faults.push_back(static_cast<double>(runs[t][r].pageFaults));
            if (runs[t][r].cpuSeconds > 0)
                ratios.push_back(runs[0][r].cpuSeconds / runs[t][r].cpuSeconds);
            if (runs[t][r].wallSeconds > 0)
                wallRatios.push_back(runs[0][r].wallSeconds / runs[t][r].wallSeconds);
        }
        std::printf("  %-28s %8.3f s CPU (%.3f-%.3f) %8.3f s wall %9.0f page faults", tools[t].name.c_str(),
                    median(cpu), *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
                    median(wall), median(faults));
        if (t > 0 && !ratios.empty())
            std::printf("   ours / this %.2f CPU", median(ratios));
        if (t > 0 && !wallRatios.empty())
            std::printf(" %.2f wall", median(wallRatios));
        if (t > 0 && tools[t].jpegTool) {
            const bool same = digests[t] == digests[0];
            ok = ok && same;
            std::printf(same ? "   same page images" : "   PAGE IMAGES DIFFER");
        }
        std::printf("%s\n", std::all_of(runs[t].begin(), runs[t].end(), [](const Run& r) { return r.ok; })
                                ? ""
                                : "   A RUN FAILED");
    }
    rmdir(out.c_str());
    return ok;
}

// The folder this program lies in, where the build puts the tool too.
std::string ownFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    const std::string self(path);
    return self.substr(0, self.rfind('/'));
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::vector<Tool> tools = {{"ours", ownFolder() + "/kovrel_jpegtool", true}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (const char* is = std::strchr(argv[i], '='))
            tools.push_back({std::string(argv[i], static_cast<std::size_t>(is - argv[i])), is + 1, true});
        else
            tools.push_back({argv[i], argv[i], true});
    }
    if (access(kTiffcp, X_OK) == 0)
        tools.push_back({"tiffcp -c none (libtiff)", kTiffcp, false});
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/jpegtool-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::string folder = pattern;
    bool ok = true;
    for (const kovrel_bench::Document& document : kovrel_bench::makeGenuineDocuments(folder)) {
        if (document.path.empty()) {
            std::fprintf(stderr, "%s could not be written\n", document.name.c_str());
            ok = false;
            continue;
        }
        struct stat info {};
        stat(document.path.c_str(), &info);
        char size[32];
        std::snprintf(size, sizeof size, " (%.1f MB)", static_cast<double>(info.st_size) / 1e6);
        ok = compare({document.name + size, document.path}, tools, rounds, folder) && ok;
        std::remove(document.path.c_str());
    }
    emptyFolder(folder);
    rmdir(folder.c_str());
    return ok ? 0 : 1;
}
