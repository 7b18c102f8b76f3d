// kovrel_scansim: runs the scanner simulator as a program until it is stopped.
//
//   kovrel_scansim --dialect packet|a3 [--listen ADDR] [--port N] [--pages N]
//                  [--status MESSAGE=STATUS]... [--claim WIDTHxHEIGHT]
//
// With --claim the pages are a hostile device's: JPEG data of a few hundred
// bytes whose frame header claims WIDTH x HEIGHT pixels.
//
// Prints "listening ADDR PORT" once it serves, then one line per request:
// "request connection=C message=M header=HEX payload=N".
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scansim/ScanSim.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop.store(true);
}

int usage()
{
    fprintf(stderr, "usage: kovrel_scansim --dialect packet|a3 [--listen ADDR] [--port N] [--pages N] "
                    "[--status MESSAGE=STATUS]... [--claim WIDTHxHEIGHT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    scansim::Dialect dialect = scansim::Dialect::A3;
    std::string host = "127.0.0.1";
    int port = 0;
    int pages = 1;
    unsigned claimedWidth = 0, claimedHeight = 0;
    scansim::Scenario scenario;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string value = argv[++i];
        if (arg == "--dialect" && (value == "packet" || value == "a3"))
            dialect = value == "a3" ? scansim::Dialect::A3 : scansim::Dialect::Packet32;
        else if (arg == "--listen")
            host = value;
        else if (arg == "--port")
            port = atoi(value.c_str());
        else if (arg == "--pages")
            pages = atoi(value.c_str());
        else if (arg == "--claim" && sscanf(value.c_str(), "%ux%u", &claimedWidth, &claimedHeight) == 2 &&
                 claimedWidth >= 1 && claimedWidth <= 65535 && claimedHeight >= 1 && claimedHeight <= 65535)
            continue;
        else if (arg == "--status" && value.find('=') != std::string::npos)
            scenario.status[static_cast<uint32_t>(atoi(value.c_str()))] =
                static_cast<uint32_t>(atoi(value.c_str() + value.find('=') + 1));
        else
            return usage();
    }
    if (port < 0 || port > 65535 || pages < 0 || pages > 100)
        return usage();
    for (int p = 0; p < pages; ++p) {
        scansim::Page page;
        page.width = 200;
        page.height = 300;
        page.jpeg = claimedWidth != 0 ? scansim::makeClaimingJpeg(claimedWidth, claimedHeight)
                                      : scansim::makeTestJpeg(200, 300);
        scenario.pages.push_back(page);
    }
    scansim::ScanSim sim(dialect, scenario);
    if (!sim.start(host, static_cast<uint16_t>(port))) {
        fprintf(stderr, "cannot listen on %s port %d\n", host.c_str(), port);
        return 1;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    printf("listening %s %u\n", host.c_str(), sim.port());
    fflush(stdout);
    size_t shown = 0;
    while (!g_stop.load()) {
        std::vector<scansim::Request> requests = sim.requests();
        for (; shown < requests.size(); ++shown) {
            const scansim::Request& r = requests[shown];
            printf("request connection=%d message=%u header=", r.connection, r.message);
            for (uint8_t b : r.header)
                printf("%02x", b);
            printf(" payload=%zu\n", r.payload.size());
        }
        fflush(stdout);
        usleep(50000);
    }
    sim.stop();
    return 0;
}
