// Scans with the driver's real clock: every pause and poll at its true length.
#include <gtest/gtest.h>

#include <chrono>

#include "CTScanner_A3.h"
#include "lldscan/ScanTestSupport.h"

namespace {

using scan_test::djpeg;
using scan_test::jpegPage;
using scan_test::netDevice;
using scan_test::plainParameters;
using scan_test::readScan;
using scan_test::ScanRun;
using scansim::Scenario;
using scansim::ScanSim;

// Runs whole scan jobs over TCP against a simulator on the loopback address, inside a private
// network, with no scaled clock, so the pauses measured are real. scanOnce sets up a fresh
// simulator and device handle, passes the handle through parameters, start, reading and close, and
// returns the elapsed seconds. The unlock time of an A3 job outlives its handle, which is how one
// call can delay the next.
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new scan_test::PrivateNetwork);

// Runs one job on a freshly opened device; the seconds it took.
double scanOnce(UINT8 platform, const char* name, const Scenario& scenario, tagScanParameter p, size_t pages)
{
    ScanSim sim(scan_test::dialectOf(platform), scenario);
    EXPECT_TRUE(sim.start("127.0.0.1", scansim::scannerPort(platform)));
    tagDevice dev = netDevice(platform, name);
    DeviceHandle handle = nullptr;
    EXPECT_EQ(lld_open_device(&dev, &handle), 0);
    // The clock starts once the device is open and stops after it is closed, so opening is not
    // counted.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lld_set_scan_param(handle, &p), 0);
    EXPECT_EQ(lld_start_scan(handle), 0);
    ScanRun run = readScan(handle, 60);
    EXPECT_TRUE(run.scanEnded) << run.finalCode;
    EXPECT_EQ(run.pages.size(), pages);
    // The expectations above do not stop the function, so both lengths bound the loop when the
    // page count is wrong.
    for (size_t i = 0; i < run.pages.size() && i < scenario.pages.size(); ++i)
        EXPECT_TRUE(run.pages[i].data == djpeg(scenario.pages[i].jpeg).pixels) << "page " << i + 1;
    EXPECT_EQ(lld_close_device(handle), 0);
    sim.stop();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RealTime, ScansAndTheLockSpacingBetweenA3Jobs)
{
    REQUIRE_PRIVATE_NETWORK();
    driver_test::PrivateRoot root;
    Scenario s;
    s.pages = {jpegPage(620, 880, 1), jpegPage(620, 880, 2)};
    // Clears the unlock time an earlier job may have left, so the first scan starts without one.
    gA3UnlockTick.store(0);
    scanOnce(15, "RV5150LQ", s, plainParameters(1, 4, 150, 620, 880), 2);
    // The next A3 lock of the process follows that job's unlock by 8 s.
    double second = scanOnce(15, "RV5150LQ", s, plainParameters(1, 4, 150, 620, 880), 2);
    // Part of the 8 s passes before the clock starts, while the second simulator and device open,
    // hence the lower bound of 6.
    EXPECT_GE(second, 6.0) << "the lock waited for the spacing";

    Scenario packet;
    packet.pages = {jpegPage(320, 240, 1), jpegPage(320, 240, 2)};
    scanOnce(1, "KV1020 Scanner", packet, plainParameters(1, 4, 300, 320, 240), 2);
}

}  // namespace
