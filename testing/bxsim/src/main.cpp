// kovrel_bxsim: runs the mailbox-scan device simulator until SIGTERM, printing each request.
#include "bxsim/BxSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

// Written by the signal handler and read by the loop in main. volatile sig_atomic_t is the type
// the standard lets a handler write to.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and nothing more, because few calls are allowed inside a signal handler. The loop
// in main sees it on its next round, and the stop then runs as ordinary code.
void onSignal(int)
{
    g_stop = 1;
}

int usage()
{
    std::cerr << "usage: kovrel_bxsim [--listen ADDR] [--port N] [--color-mode WORD]\n"
                 "                    [--file NAME=PATH]... [--generated NAME=BYTES]... [--job-file NAME=PATH]...\n"
                 "Mailbox 200 exists and holds the files given, in order; every started job adds the job files.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string addr = "127.0.0.1";
    int port = 0;
    std::string colorMode = "Color";
    std::vector<bxsim::StoredFile> files;
    std::vector<bxsim::StoredFile> jobFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so an argument left alone at the end is an error whatever it
        // says: a bare "--port" ends here.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        // The first '=' splits name from path, so a path may hold more of them: "doc=a=b.tif"
        // gives the name "doc" and the path "a=b.tif".
        const std::size_t eq = value.find('=');
        if (arg == "--listen") {
            addr = value;
        } else if (arg == "--port") {
            port = std::atoi(value.c_str());
        } else if (arg == "--color-mode") {
            colorMode = value;
        } else if ((arg == "--file" || arg == "--generated" || arg == "--job-file") && eq != std::string::npos) {
            bxsim::StoredFile f;
            f.name = value.substr(0, eq);
            if (arg != "--generated") {
                std::ifstream in(value.substr(eq + 1), std::ios::binary);
                if (!in) {
                    std::cerr << "cannot read " << value.substr(eq + 1) << "\n";
                    return 1;
                }
                std::ostringstream data;
                data << in.rdbuf();
                f.data = data.str();
            } else {
                f.generatedSize = std::strtoull(value.c_str() + eq + 1, nullptr, 10);
            }
            (arg == "--job-file" ? jobFiles : files).push_back(f);
        } else {
            return usage();
        }
    }
    // Applied once all options are read, so --color-mode counts for each file wherever it stands
    // on the command line.
    for (auto* list : {&files, &jobFiles})
        for (auto& f : *list)
            f.colorMode = colorMode;

    bxsim::BxSim sim;
    sim.addMailBox(200, "kovrel");
    sim.setFiles(200, files);
    sim.setJobOutput(jobFiles);
    std::string why;
    if (!sim.start(addr, static_cast<std::uint16_t>(port), &why)) {
        std::cerr << why << "\n";
        return 1;
    }
    // Both handlers are in place before the "listening" line goes out, so a parent that waits for
    // that line can signal at once and still get the ordinary stop.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Prints the port the simulator reports, not the one asked for, since port 0 leaves the choice
    // to the system. The flush matters when stdout is a pipe, where the line would otherwise sit
    // in the buffer.
    std::printf("listening %s %u\n", addr.c_str(), static_cast<unsigned>(sim.port()));
    std::fflush(stdout);
    std::size_t shown = 0;
    while (!g_stop) {
        sim.waitForRequests(shown + 1, 100);
        const auto requests = sim.requests();
        // shown is both the number printed and the next index: with 3 printed and 5 recorded, this
        // prints entries 3 and 4.
        for (; shown < requests.size(); ++shown)
            std::printf("%s %s\n", requests[shown].op.c_str(), requests[shown].target.c_str());
        std::fflush(stdout);
    }
    sim.stop();
    return 0;
}
