// Fuzz target: whole scan jobs through the lld_ functions against the scanner
// simulator, whose pages come from the input — JPEG data, raw lines, and
// block headers that name any width, lines and depth, mixed-size closing
// records of any height — so that everything the driver reads of a page
// from the device runs: the data headers of both dialects, the raw page
// pool's block records, page decoding and fitting. Every page the caller
// gets holds no more than its record names. Runs in a private network
// namespace (root, or a user namespace), where the simulator takes the
// scanners' fixed port.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "lldscan/ScanTestSupport.h"

namespace {

// One page of the input: its header fields, then its data (raw lines, or
// JPEG data as fuzzJpeg makes it) of a length the input names. The fields
// are what the block headers name: the width of the lines (raw: also the
// width the lines have), bytes per pixel, data type, and where the kind
// says so another width, more lines per block, the lines the page's end
// names; then the block size and the duplex side.
scansim::Page page(page_fuzz::FuzzInput& in)
{
    const uint8_t kind = in.byte();
    scansim::Page p;
    const uint16_t width = in.u16(), height = in.u16();
    p.bytesPerPixel = in.byte() % 5;
    const uint8_t dataType = in.byte() % 16;
    p.claimedWidth = (kind & 0x20) ? in.u16() : 0;
    p.claimedLinesPerBlock = (kind & 0x40) ? in.u16() : 0;
    p.endLines = (kind & 0x10) ? static_cast<int64_t>(in.u16()) << ((kind >> 7) * 4) : -1;
    p.blockSize = 256 + (static_cast<size_t>(in.u16()) << 4);
    p.duplexSide = (kind >> 2) & 3;
    const size_t length = static_cast<size_t>(in.u16()) << 4;
    if (kind & 1) {
        p.width = 1 + (width & 0x3FF);
        p.dataType = dataType;
        p.raw = in.bytes(length);
        const size_t line = static_cast<size_t>(p.width) * (p.bytesPerPixel != 0 ? p.bytesPerPixel : 1);
        p.height = static_cast<uint32_t>(p.raw.size() / line);
    } else {
        p.width = width;
        p.height = height;
        p.dataType = (kind & 2) ? dataType : -1;
        p.jpeg = page_fuzz::fuzzJpeg(in, length);
    }
    return p;
}

// The simulator of the platform's dialect on the scanners' port, kept from
// input to input while the dialect stays.
scansim::ScanSim& simulatorFor(UINT8 platform)
{
    static std::unique_ptr<scansim::ScanSim> sim;
    static scansim::Dialect dialect;
    const scansim::Dialect wanted = scan_test::dialectOf(platform);
    if (!sim || dialect != wanted) {
        sim.reset();
        sim.reset(new scansim::ScanSim(wanted, scansim::Scenario()));
        dialect = wanted;
        if (!sim->start("127.0.0.1", scansim::scannerPort(platform)))
            abort();
    }
    return *sim;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string why;
    if (!kovrel_testing::enterNewNetworkNamespace(&why)) {
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
        exit(1);
    }
    return 0;
}

// The input: the device (a byte), the job (five bytes), the number of pages
// (a byte: one or two), then the pages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static driver_test::ScaledClock clock{200};
    page_fuzz::FuzzInput in(data, size);
    const page_fuzz::FuzzDevice& device = page_fuzz::fuzzDevice(in.byte());
    tagScanParameter job = page_fuzz::fuzzJob(in);
    scansim::Scenario scenario;
    const int pages = 1 + (in.byte() & 1);
    for (int i = 0; i < pages && in.left() > 0; ++i)
        scenario.pages.push_back(page(in));
    scansim::ScanSim& sim = simulatorFor(device.platform);
    sim.setScenario(scenario);
    tagDevice record = scan_test::netDevice(device.platform, device.model);
    DeviceHandle handle = nullptr;
    if (lld_open_device(&record, &handle) != ERROR_None)
        abort();
    if (lld_set_scan_param(handle, &job) == ERROR_None && lld_start_scan(handle) == ERROR_None) {
        const scan_test::ScanRun run = scan_test::readScan(handle, 60);
        if (run.finalCode == -1)
            abort();  // the job did not end
        for (const scan_test::ScannedPage& got : run.pages) {
            if (got.info.DataType == 0 &&
                got.data.size() > static_cast<UINT64>(got.info.ImageBytesPerLine) * got.info.ImageHeight)
                abort();
        }
    }
    lld_close_device(handle);
    return 0;
}
