// "kv_addprinter update" over 100 queues beside the same lpadmin calls made
// by a shell loop, against one private scheduler (not a test).
//
//   addprinter_update_benchmark [runs]       times both, in turn, and prints
//                                             each run and the medians
//   addprinter_update_benchmark serve DIR    sets the scheduler and queues up,
//                                             writes DIR/env (the variables both
//                                             commands need) and DIR/loop.sh,
//                                             and keeps them until its standard
//                                             input ends
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "updateprinter.h"

namespace {

constexpr int kQueues = 100;
// Table models whose PPDs the queues use, in turn.
const char* const kModels[] = {"Kovrel_RV8320DN_Series_PCL.ppd", "Kovrel_RX5120_Series_PCL.ppd",
                               "Kovrel_KV4583_Series_PCL.ppd", "Kovrel_T6047_Series.ppd"};
const char* const kModelFolder = "/usr/share/cups/model/kovrel/";

// The default choices of a PPD, as the update passes them on.
std::string defaults(const std::string& ppdPath)
{
    std::string options;
    if (ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str())) {
        getDefOptions(ppd, options);
        ppdClose(ppd);
    }
    return options;
}

struct World {
    kovrel_testing::CupsdFixture cupsd;
    kovrel_testing::TempDir root{"addprinter-bench-root"};
    std::map<std::string, std::string> env;
    std::string loop;
};

bool setUp(World& w)
{
    std::string error;
    if (!w.cupsd.start(&error)) {
        std::cerr << "cupsd: " << error << "\n";
        return false;
    }
    w.env = w.cupsd.clientEnv();
    w.env["KOVREL_ROOT"] = w.root.path();
    w.env["QT_QPA_PLATFORM"] = "offscreen";
    kovrel_testing::runProgram({"mkdir", "-p", w.root.path() + "/usr/share/cups/model", w.root.path() + "/etc/cups"});
    if (symlink(ADDPRINTER_PPD_DIR, (w.root.path() + "/usr/share/cups/model/kovrel").c_str()) != 0 ||
        symlink((w.cupsd.serverRoot() + "/ppd").c_str(), (w.root.path() + "/etc/cups/ppd").c_str()) != 0)
        return false;
    std::string script = "#!/bin/sh\n";
    for (int i = 0; i < kQueues; ++i) {
        const std::string name = "bench" + std::to_string(i);
        const std::string ppd = w.root.path() + kModelFolder + kModels[i % 4];
        if (!w.cupsd.addQueue(name, ppd, "socket://127.0.0.1:9")) {
            std::cerr << "queue " << name << " not made\n";
            return false;
        }
        script += "lpadmin -p " + name + " -P '" + ppd + "' -E -o '" + defaults(ppd) + "' 2>/dev/null\n";
    }
    w.loop = w.root.file("loop.sh");
    kovrel_testing::writeFile(w.loop, script);
    return true;
}

// Runs argv with the world's environment; seconds of wall time.
double timed(const World& w, const std::vector<std::string>& argv)
{
    kovrel_testing::ExecVectors vectors(argv, w.env);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    World w;
    if (!setUp(w))
        return 1;
    if (argc > 2 && std::string(argv[1]) == "serve") {
        std::string env;
        for (const auto& e : w.env)
            env += e.first + "=" + e.second + "\n";
        kovrel_testing::writeFile(std::string(argv[2]) + "/env", env);
        kovrel_testing::writeFile(std::string(argv[2]) + "/loop.sh", kovrel_testing::readFile(w.loop));
        std::cout << "serving; end standard input to stop" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<std::string> update{kovrel_testing::programPath("kv_addprinter"), "update"};
    const std::vector<std::string> loop{"/bin/sh", w.loop};
    timed(w, update);  // warm-up
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(timed(w, update));
        b.push_back(timed(w, loop));
        std::printf("run %d: update %.3f s, lpadmin loop %.3f s\n", i + 1, a.back(), b.back());
    }
    std::printf("median over %d queues: update %.3f s, lpadmin loop %.3f s, ratio %.2f\n", kQueues, median(a),
                median(b), median(a) / median(b));
    return 0;
}
