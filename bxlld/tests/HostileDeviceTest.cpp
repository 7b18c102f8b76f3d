// libbxdrv against a hostile device: the simulator on 127.0.0.1:80 in a private network namespace plays
// each case, the host program bxhost makes the calls in a child process, which must stay up, get a
// failure back within a bound, stay within a memory bound, and then scan normally.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "ApiTestSupport.h"
#include "TiffFixtures.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using namespace bxtest;
using bxsim::Delivery;
using bxsim::Reply;
using bxsim::StoredFile;

namespace {

const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The driver's second in the host: 20 ms, so the 15 s silence limit is 300 ms, an exchange held in
// memory may take 2.4 s (120 s) and a download 36 s (1800 s).
const int kSecondMs = std::min(1000, kovrel_testing::scaledMs(20));
const long long kTextDeadlineMs = 120LL * kSecondMs;
const long long kDownloadDeadlineMs = 1800LL * kSecondMs;
// Room for a loaded machine on top of a deadline.
constexpr int kSlackMs = 3000;
// How the library reports a read that met the silence limit (15 of the driver's seconds).
const char* const kSilenceEnd = "on_read, The socket was closed due to a timeout";
constexpr long long kSilenceSeconds = 15;
// How often a call that met the silence limit for a cause the device's or the client's record shows is made at most;
// each time again with the driver's second and the device's pauses twice as long as before.
constexpr int kTries = 5;
// What the host may take at its peak (resident), whatever the device sends.
constexpr long kMemoryBoundKb = 32 * 1024;
// After this long (scaled, testing/Waits.h) the host is killed: it hangs.
constexpr int kHostKillMs = 60000;

// One run of the host program.
struct HostRun {
    bool exited = false;  // ended by itself, not by a signal
    int status = -1;
    int signal = 0;
    bool killed = false;  // did not end within kHostKillMs
    long maxRssKb = 0;    // from the kernel: counts the test program's pages the child had before its exec
    long long ms = 0;
    std::string out;

    // The result lines ("bxhost: " stripped), in order.
    std::vector<std::string> results() const
    {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("bxhost: ", 0) == 0)
                lines.push_back(line.substr(8));
        return lines;
    }

    // The host's own peak (resident, in KiB) from its last line; -1 when it did not get that far.
    long peakKb() const
    {
        for (const std::string& line : results())
            if (line.rfind("peak ", 0) == 0)
                return std::atol(line.c_str() + 5);
        return -1;
    }

    // The host's record of each exchange that ended on the silence limit, from the watch it hands the library.
    struct Silence {
        long reads = 0;
        std::chrono::microseconds longest{0};  // the longest the exchange went without a read
        long long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }
    };
    std::vector<Silence> silences() const
    {
        std::vector<Silence> found;
        for (const std::string& line : results()) {
            Silence silence;
            long long us = 0;
            if (std::sscanf(line.c_str(), "silence limit met after %ld reads, the longest without a read %lld us",
                            &silence.reads, &us) == 2) {
                silence.longest = std::chrono::microseconds(us);
                found.push_back(silence);
            }
        }
        return found;
    }

    // How long the command took, from its "took" line; -1 when it never ended.
    long long took(const std::string& cmd) const
    {
        for (const std::string& line : results()) {
            const std::string head = cmd + " took ";
            if (line.rfind(head, 0) == 0)
                return std::atoll(line.c_str() + head.size());
        }
        return -1;
    }
};

// Runs bxhost with args in a child, its standard output and error captured, killed after kHostKillMs (in the
// driver's seconds of the default length).
HostRun runHost(const std::vector<std::string>& args, int secondMs = kSecondMs)
{
    std::vector<std::string> argv = {BXHOST_PROGRAM, BXDRV_LIBRARY, "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    const kovrel_testing::ExecVectors vectors(argv, {{"KOVREL_BXDRV_SECOND_MS", std::to_string(secondMs)}});
    HostRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        // A host that would run away with memory stops at 4 GiB, not at the machine's end.
        const rlimit as{4UL << 30, 4UL << 30};
        setrlimit(RLIMIT_AS, &as);
        execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return run;
    }
    // Counted on the time the test could run; longer with a longer second, as the deadlines are.
    const long long killMs = static_cast<long long>(kovrel_testing::scaledMs(kHostKillMs)) * secondMs / kSecondMs;
    kovrel_testing::RunnableLimit killAt{std::chrono::milliseconds(killMs)};
    char buf[65536];
    for (int fd = pipeFds[0]; fd >= 0;) {
        if (killAt.passed()) {
            run.killed = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // The library's log may hold a whole reply; the result lines are what counts.
            if (run.out.size() < (8u << 20))
                run.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The longest the device left its client without anything new in any of its replies, from its own record.
struct Pause {
    std::chrono::steady_clock::duration length{0};
    std::string op;         // the operation of that reply
    bool allEnded = true;   // the device is done with every reply
    long long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(length).count(); }
};

Pause longestPause(const std::vector<bxsim::ReplyRecord>& replies)
{
    Pause pause;
    for (const bxsim::ReplyRecord& r : replies) {
        pause.allEnded = pause.allEnded && r.ended;
        if (r.longestPause() > pause.length) {
            pause.length = r.longestPause();
            pause.op = r.op + " (" + std::to_string(r.sent.size()) + " writes)";
        }
    }
    return pause;
}

// A reply whose body drips: one byte every second of the driver's, well inside the silence limit.
Reply dripping(std::uint64_t bytes)
{
    Reply r;
    r.generatedSize = bytes;
    r.delivery = Delivery::Trickle;
    r.chunk = 1;
    r.pauseMs = kSecondMs;
    return r;
}

// Elements nested levels deep, each closed: well-formed, and as deep as the text is long.
std::string nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

}  // namespace

class HostileDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateNetwork::ok)
            GTEST_SKIP() << "network namespaces are not available: " << PrivateNetwork::why;
        // The normal scan that follows each case files a colour document of two pages of different sizes.
        ASSERT_TRUE(writeTiff(dir.file("doc.tif"), {colourPage(20, 10, 0), colourPage(20, 30, 1)}));
        const auto bytes = fileBytes(dir.file("doc.tif"));
        document.name = "scan01";
        document.data.assign(bytes.begin(), bytes.end());
    }

    // A fresh device for each case: what hostile replies one case did not use up never reaches the next.
    bxsim::BxSim& device()
    {
        sim = std::make_unique<bxsim::BxSim>();
        std::string why;
        EXPECT_TRUE(sim->start("127.0.0.1", 80, &why)) << why;
        sim->addMailBox(200, "kovrel");
        // A file for a hostile listing or download to be about.
        sim->setFiles(200, {StoredFile{"old", "image/tiff", "Color", "1", "", "II*"}});
        sim->setJobOutput({document});
        return *sim;
    }

    // A fresh device that stores `bytes` as its one TIFF file `name`, fetched by the host as an
    // image into the test's folder, with the driver's seconds secondMs long; the host's figures
    // printed, and it ended by itself.
    HostRun fetchImage(const char* name, const char* label, const char* colorMode, const std::string& bytes,
                       int secondMs = kSecondMs)
    {
        device().setFiles(200, {StoredFile{name, "image/tiff", colorMode, "1", "", bytes}});
        HostRun run = runHost({"image", dir.path() + "/"}, secondMs);
        std::printf("[ figures  ] %s: %zu bytes, image %lld ms, host peak %ld KiB\n", label, bytes.size(),
                    run.took("image"), run.peakKb());
        EXPECT_FALSE(run.killed);
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        return run;
    }

    StoredFile document;
    std::unique_ptr<bxsim::BxSim> sim;
    kovrel_testing::TempDir dir{"bxdrv-hostile"};
};

TEST_F(HostileDevice, EveryCallFailsWithinItsBoundsAndTheNextScanWorks)
{
    struct Case {
        const char* name;
        const char* op;                  // the operation whose replies are hostile
        std::vector<Reply> replies;      // its next replies, in order
        std::vector<std::string> calls;  // the host's calls after making its handle, up to the failure
        const char* hostile;             // the call that meets the hostile reply ("handle": making the handle)
        const char* failure;             // the result line that shows the failure
        long long deadlineMs;            // by when the hostile call must have returned
        const char* log;                 // the library's error entry
    };
    Reply deep;
    deep.hasBody = true;
    deep.body = nested(30000);
    Reply deepEnvelope = deep;
    deepEnvelope.body = "<env:Envelope><env:Body><GetAttributeResponse><Object>" + nested(30000) +
                        "</Object></GetAttributeResponse></env:Body></env:Envelope>";
    Reply deepJobs = deep;
    deepJobs.body = "<rj:RelatedJobs>" + nested(30000) + "</rj:RelatedJobs>";
    Reply wide;
    wide.hasBody = true;
    for (int i = 0; i < 400000; ++i)
        wide.body += "<a/>";
    wide.body = "<d:multistatus>" + wide.body + "</d:multistatus>";
    Reply huge;
    huge.generatedSize = 256u << 20;
    Reply hugeChunked = huge;
    hugeChunked.chunked = true;
    Reply endlessInterims;
    endlessInterims.interims = 1000000;
    endlessInterims.interimPauseMs = kSecondMs;
    const std::string dest = dir.path() + "/";
    const char* const nestedTooDeep = "elements nested deeper than 128 levels";
    const Case cases[] = {
        {"deeply nested device information", "GetAttribute", {deepEnvelope}, {"scan"}, "handle", "scan state 1",
         kTextDeadlineMs, nestedTooDeep},
        {"deeply nested extended job list", "GetJobListEx", {deepJobs, deepJobs}, {"statusex"}, "statusex",
         "job state 0, pages 0, blank 0, box 0, document 0, name \"\", type \"\", reason \"\"", kTextDeadlineMs,
         nestedTooDeep},
        {"deeply nested file list", "PROPFIND", {deep}, {"image", dest}, "image", "0 pages", kTextDeadlineMs,
         nestedTooDeep},
        {"file list of 400,000 elements", "PROPFIND", {wide}, {"image", dest}, "image", "0 pages", kTextDeadlineMs,
         "more than 100000 elements, attributes and texts"},
        {"job list of 256 MiB", "GetJobList", {huge}, {"status"}, "status", "job state 0", kTextDeadlineMs,
         "on_read, body limit exceeded"},
        {"file list of 256 MiB in chunks", "PROPFIND", {hugeChunked}, {"image", dest}, "image", "0 pages",
         kTextDeadlineMs, "on_read, body limit exceeded"},
        {"job list dripping a byte every second", "GetJobList", {dripping(1u << 20)}, {"status"}, "status",
         "job state 0", kTextDeadlineMs, "exchange deadline of 120 s passed"},
        {"interim replies every second without end", "GetJobList", {endlessInterims}, {"status"}, "status",
         "job state 0", kTextDeadlineMs, "exchange deadline of 120 s passed"},
        {"download dripping a byte every second", "GET", {dripping(1u << 20)}, {"image", dest}, "image", "0 pages",
         kDownloadDeadlineMs, "exchange deadline of 1800 s passed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver's second of this run, and the device's pauses, which count in it.
        int secondMs = kSecondMs;
        const auto arrange = [&] {
            bxsim::BxSim& fresh = device();
            for (Reply r : c.replies) {
                r.pauseMs = r.pauseMs * secondMs / kSecondMs;
                r.interimPauseMs = r.interimPauseMs * secondMs / kSecondMs;
                fresh.script(c.op, r);
            }
        };
        arrange();
        std::vector<std::string> args = c.calls;
        // Then, in the same host: a new handle, a scan and its pages.
        for (const char* next : {"handle", "scan", "image"})
            args.push_back(next);
        args.push_back(dest);
        // A busy machine may hold the simulated device, or the client, longer than the silence limit (between two
        // drips, or before a long reply): the call then ends on that limit, which says nothing about the case. It
        // is made again only when a record shows such a pause: the device's own, or the client's, whose exchange
        // went longer than the limit without a read (from its start, connecting and sending included, or from a
        // read) though the device never paused that long: the machine held the client. Each time again the
        // driver's second is twice as long, and with it the silence limit, the deadlines and the device's pauses:
        // whatever the load, some run has room for it. A call that ended on the silence limit while the device kept
        // sending and the client's reads came within the limit fails: the limit was not measured from the last read.
        HostRun run = runHost(args, secondMs);
        for (int attempt = 1; run.out.find(kSilenceEnd) != std::string::npos; ++attempt) {
            const long long silenceLimitMs = kSilenceSeconds * secondMs;
            Pause pause;
            ASSERT_TRUE(kovrel_testing::waitForState("the device done with every reply", [&] {
                pause = longestPause(sim->replies());
                return pause.allEnded;
            }));
            const std::vector<HostRun::Silence> silences = run.silences();
            ASSERT_FALSE(silences.empty()) << "the host has no record of the exchange that ended on the silence limit\n"
                                           << run.out.substr(0, 4000);
            // The exchange whose client went the shortest time without a read.
            const HostRun::Silence client = *std::min_element(
                silences.begin(), silences.end(),
                [](const HostRun::Silence& a, const HostRun::Silence& b) { return a.longest < b.longest; });
            const bool devicePaused = pause.length > std::chrono::milliseconds(silenceLimitMs);
            ASSERT_TRUE(devicePaused || client.longest > std::chrono::milliseconds(silenceLimitMs))
                << "the call ended on the " << silenceLimitMs
                << " ms silence limit, though the device never paused longer than " << pause.ms() << " ms ("
                << pause.op << ") and the client never went longer than " << client.ms() << " ms without a read ("
                << client.reads << " reads)\n"
                << run.out.substr(0, 4000);
            ASSERT_LT(attempt, kTries) << "the device or the client paused longer than the silence limit in "
                                       << kTries << " runs in a row";
            if (devicePaused)
                std::printf("[ again    ] %s, run %d: the device paused %lld ms in its reply to %s, longer than the "
                            "%lld ms silence limit\n",
                            c.name, attempt, pause.ms(), pause.op.c_str(), silenceLimitMs);
            else
                std::printf("[ again    ] %s, run %d: the client went %lld ms without a read (after %ld reads), "
                            "longer than the %lld ms silence limit, while the device never paused longer than %lld "
                            "ms (%s): the busy machine held the client\n",
                            c.name, attempt, client.ms(), client.reads, silenceLimitMs, pause.ms(),
                            pause.op.c_str());
            secondMs *= 2;
            arrange();
            run = runHost(args, secondMs);
        }
        const std::string hostile = c.hostile;
        std::printf("[ figures  ] %s: %s %lld ms, host peak %ld KiB (at most %ld KiB), %s\n", c.name,
                    hostile.c_str(), run.took(hostile), run.peakKb(), run.maxRssKb,
                    run.killed ? "killed" : run.signal != 0 ? ("signal " + std::to_string(run.signal)).c_str() : "up");

        EXPECT_FALSE(run.killed);
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        const std::vector<std::string> results = run.results();
        const std::string all = joined(results);
        auto failureAt = std::find(results.begin(), results.end(), c.failure);
        if (failureAt == results.end()) {
            ADD_FAILURE() << "no \"" << c.failure << "\" in\n" << all << run.out.substr(0, 4000);
            continue;
        }
        const long long took = run.took(hostile);
        EXPECT_GE(took, 0) << all;
        EXPECT_LE(took, c.deadlineMs * secondMs / kSecondMs + kovrel_testing::grownMs(kSlackMs)) << all;
        EXPECT_GT(run.peakKb(), 0) << all;
        EXPECT_LE(run.peakKb(), kMemoryBoundKb);
        EXPECT_NE(run.out.find("[bxdrv][Error]"), std::string::npos);
        EXPECT_NE(run.out.find(c.log), std::string::npos) << run.out.substr(0, 4000);
        // The normal scan that follows: accepted, and both pages at their own sizes.
        const std::vector<std::string> expectedTail = {"scan state 10", "scan took", "page 0: 20x10",
                                                       "page 1: 20x30", "2 pages"};
        auto at = failureAt;
        for (const std::string& want : expectedTail) {
            at = std::find_if(at, results.end(), [&](const std::string& l) { return l.rfind(want, 0) == 0; });
            EXPECT_NE(at, results.end()) << "missing \"" << want << "\" in\n" << all;
        }
        sim->stop();
    }
}

namespace {

// What a TIFF bomb may make the host take at its peak: no more than any other hostile reply.
constexpr long kBombBoundKb = kMemoryBoundKb;
// What pages as big as a device makes may take: the driver's page budget of 512 MiB, and room for the
// rest of the host (libraries, libtiff's and libjpeg's buffers, page file streams).
constexpr long kLargePagesBoundKb = (512 + 64) * 1024;

// A colour page of width x height, uncompressed, whose one strip holds 16 bytes.
HeaderPage colourHeader(std::uint32_t width, std::uint32_t height)
{
    HeaderPage p;
    p.width = width;
    p.height = height;
    return p;
}

// A page claiming width x height under compression, with bytes of (meaningless) data.
HeaderPage packedHeader(std::uint32_t width, std::uint32_t height, std::uint16_t samples, std::uint16_t bits,
                        std::uint16_t compression, std::size_t bytes)
{
    HeaderPage p;
    p.width = width;
    p.height = height;
    p.samples = samples;
    p.bits = bits;
    p.compression = compression;
    p.data.assign(bytes, 0x5a);
    return p;
}

std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(HostileDevice, TiffBombsAreRefusedBeforeTheirMemoryIsTaken)
{
    struct Case {
        const char* name;
        const char* colorMode;  // the device's colour mode word: which page task decodes the file
        std::vector<HeaderPage> pages;
    };
    HeaderPage lying = colourHeader(11776, 11776);
    lying.declaredBytes = 0xfffffff0u;  // a strip far beyond the file's end
    HeaderPage greyStrips = packedHeader(32767, 32767, 1, 8, 1, 16);
    greyStrips.rowsPerStrip = 64;
    const Case cases[] = {
        // Uncompressed: 16 bytes of data cannot carry the page.
        {"156 bytes claiming a colour page of 11776 x 11776 (555 MB of raster)", "Color",
         {colourHeader(11776, 11776)}},
        {"600 bytes claiming 4 colour pages of 12000 x 12000 (2.3 GB at once)", "Color",
         std::vector<HeaderPage>(4, colourHeader(12000, 12000))},
        {"a colour page of 32767 x 32767 (4.3 GB)", "Color", {colourHeader(32767, 32767)}},
        {"4 colour pages of 23170 x 23170 (8.6 GB at once)", "Color",
         std::vector<HeaderPage>(4, colourHeader(23170, 23170))},
        {"a grey page of 32767 x 32767 in one strip (1.1 GB)", "Gray", {packedHeader(32767, 32767, 1, 8, 1, 16)}},
        {"a grey page of 32767 x 32767 in strips sharing 16 bytes", "Gray", {greyStrips}},
        {"a mono page of 32767 x 32767 at 8 bits (1.1 GB)", "Mono", {packedHeader(32767, 32767, 1, 8, 1, 16)}},
        {"a mono page of 17 x 4099 at 65535 bits a sample (570 MB)", "Mono",
         {packedHeader(17, 4099, 1, 65535, 1, 16)}},
        {"a strip declared 4 GB long in a 156-byte file", "Color", {lying}},
        // Within the largest page, but beyond what the codec can expand its data to.
        {"G4, 120 bytes for a page of 14000 x 19800 (1.1 GB of raster)", "Color",
         {packedHeader(14000, 19800, 1, 1, 4, 120)}},
        {"G3, 120 bytes for a page of 14000 x 19800", "Mono", {packedHeader(14000, 19800, 1, 1, 3, 120)}},
        {"G4, a page of 10 x 4 at 65280 samples of 11009 bits (3.6 GB)", "Mono",
         {packedHeader(10, 4, 65280, 11009, 4, 16)}},
        {"JPEG, 200 bytes for a colour page of 12000 x 12000", "Color", {packedHeader(12000, 12000, 3, 8, 7, 200)}},
        {"LZW, 200 bytes for a colour page of 12000 x 12000", "Color", {packedHeader(12000, 12000, 3, 8, 5, 200)}},
        {"Deflate, 200 bytes for a colour page of 12000 x 12000", "Color",
         {packedHeader(12000, 12000, 3, 8, 8, 200)}},
        {"PackBits, 200 bytes for a grey page of 12000 x 12000", "Gray",
         {packedHeader(12000, 12000, 1, 8, 32773, 200)}},
        {"Zstandard, whose expansion has no bound, 200 bytes for 12000 x 12000", "Color",
         {packedHeader(12000, 12000, 3, 8, 50000, 200)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = fetchImage("bomb", c.name, c.colorMode, asText(headerTiff(c.pages)));
        const std::vector<std::string> results = run.results();
        EXPECT_NE(std::find(results.begin(), results.end(), "0 pages"), results.end()) << joined(results);
        EXPECT_GT(run.peakKb(), 0) << joined(results);
        EXPECT_LE(run.peakKb(), kBombBoundKb);
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const std::string refused = "page cannot be decoded, index: " + std::to_string(i);
            EXPECT_NE(run.out.find(refused), std::string::npos) << run.out.substr(0, 4000);
        }
        sim->stop();
    }
}

TEST_F(HostileDevice, PagesAsLargeAsADeviceScansStillSplitWithinTheBudget)
{
    using Kind = DocumentPage::Kind;
    struct Case {
        const char* name;
        const char* colorMode;
        std::vector<DocumentPage> pages;
        std::uint64_t pageFileBytes;  // of each page
    };
    const DocumentPage a4Colour{2480, 3508, Kind::Colour, COMPRESSION_JPEG};
    const DocumentPage a3Colour{7016, 9921, Kind::Colour, COMPRESSION_JPEG};
    const Case cases[] = {
        {"A4 at 300 dpi, colour JPEG", "Color", {a4Colour}, 3ull * 2480 * 3508},
        {"A3 at 600 dpi, colour JPEG", "Color", {a3Colour}, 3ull * 7016 * 9921},
        {"A3 at 600 dpi, grey Deflate", "Gray", {{7016, 9921, Kind::Grey, COMPRESSION_ADOBE_DEFLATE}},
         7016ull * 9921},
        {"A3 at 600 dpi, mono G4", "Mono", {{7016, 9921, Kind::Mono, COMPRESSION_CCITTFAX4}}, 877ull * 9921},
        // Without a shared budget the pool decodes them at once: 3 x 278 MB of raster.
        {"three A3 pages at 600 dpi, colour JPEG", "Color", {a3Colour, a3Colour, a3Colour}, 3ull * 7016 * 9921},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeDocument(dir.file("large-src.tif"), c.pages));
        // Genuine pages, whose sending a busy machine may hold up for more than a shortened silence
        // limit: the driver's own seconds.
        const HostRun run = fetchImage("large", c.name, c.colorMode,
                                       kovrel_testing::readFile(dir.file("large-src.tif")), 1000);
        const std::vector<std::string> results = run.results();
        const std::string all = joined(results);
        EXPECT_NE(std::find(results.begin(), results.end(), std::to_string(c.pages.size()) + " pages"),
                  results.end())
            << all << run.out.substr(0, 4000);
        EXPECT_EQ(run.out.find("[bxdrv][Error]"), std::string::npos) << run.out.substr(0, 4000);
        EXPECT_GT(run.peakKb(), 0) << all;
        EXPECT_LE(run.peakKb(), kLargePagesBoundKb);
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const DocumentPage& p = c.pages[i];
            const std::string file = dir.file("large-" + std::to_string(i) + ".dat");
            const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
            EXPECT_NE(all.find("page " + std::to_string(i) + ": " + size + " " + file), std::string::npos) << all;
            struct stat st {};
            EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.pageFileBytes) << file;
            ::unlink(file.c_str());
        }
        sim->stop();
    }
}
