// Fuzz target: the scanner driver's JPEG page decoders on the page file of a
// job — libjpeg into the page buffer in each protocol family, and the
// decoder of pages decoded ahead — under the job's page bound. A decoded
// page stays within the bound and the page buffer limit.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "FuzzInput.h"
#include "lldscan/DriverTestEnv.h"

namespace {

// A protocol object of a platform that was never opened: the decoders need
// only the job's parameters.
template <class Scanner>
class OnPlatform : public Scanner {
public:
    explicit OnPlatform(UINT8 platform) { this->m_platform = platform; }
};

std::unique_ptr<CScannerBase> makeScanner(UINT8 platform)
{
    switch (platformFacts(platform).scannerClass) {
    case ScannerClass::A3:
        return std::make_unique<OnPlatform<CTScanner_A3>>(platform);
    case ScannerClass::M:
        return std::make_unique<OnPlatform<CTScanner_M>>(platform);
    default:
        return std::make_unique<OnPlatform<CTScanner>>(platform);
    }
}

// One object per device for all inputs, as one object serves the pages of
// a job: its page buffer is kept and grown (a buffer of tens of megabytes
// made and freed per input would cost most of a run under the sanitizers).
CScannerBase& scannerOf(UINT8 platform)
{
    static std::unique_ptr<CScannerBase> scanners[256];
    std::unique_ptr<CScannerBase>& scanner = scanners[platform];
    if (!scanner)
        scanner = makeScanner(platform);
    return *scanner;
}

// Sleeps of the driver (a growing page buffer waits 100 ms) are not waited.
driver_test::SleepRecorder& noSleeps()
{
    static driver_test::SleepRecorder recorder;
    return recorder;
}

// Decodes with the decoder of pages decoded ahead, into a page of the job's
// output shape.
void decodeAhead(const CScannerBase& scanner, const scansim::Bytes& jpeg)
{
    const CScannerBase::Geometry g = scanner.geometry();
    JpegDecodeAhead::Shape shape;
    shape.width = g.outWidth;
    shape.height = g.outLenght;
    shape.depth = g.bitsPerPixel == 24 ? 3 : 1;
    if (shape.width <= 0 || shape.height <= 0 || shape.bytes() > (16u << 20))
        return;
    // Kept from input to input; the decoder writes only a page of the shape.
    static std::unique_ptr<BYTE[]> pixels(new BYTE[16u << 20]);
    const std::atomic<bool> stop{false};
    CScannerBase::decodeJpegPage(jpeg, shape, pixels.get(), stop);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    noSleeps();
    return 0;
}

// The input: the device (a byte), the job (five bytes), a line limit (two
// bytes; A3 only), then the page's JPEG data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    page_fuzz::FuzzInput in(data, size);
    const page_fuzz::FuzzDevice& device = page_fuzz::fuzzDevice(in.byte());
    tagScanParameter job = page_fuzz::fuzzJob(in);
    int lines = in.u16() & 0xFFF;
    const scansim::Bytes jpeg = page_fuzz::fuzzJpeg(in, 1u << 20);
    CScannerBase& scanner = scannerOf(device.platform);
    if (scanner.SetScanParameter(&job) != ERROR_None)
        return 0;
    const std::string path = driver_test::kProcessRoot.tmp("page.jpg");
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size())
        abort();
    fclose(f);
    int width = 0, depth = 0;
    const BYTE* page = scanner.JpegToRawData(path.c_str(), width, lines, depth);
    if (page != nullptr) {
        const UINT64 bytes = static_cast<UINT64>(width) * static_cast<UINT64>(lines) * static_cast<UINT64>(depth);
        if (!scanner.pageBound().admits(static_cast<UINT64>(width), static_cast<UINT64>(lines),
                                        static_cast<UINT64>(depth)) ||
            bytes > scanner.pageBufferLimit() || bytes > scanner.geometry().imageBufferSize)
            abort();
    }
    decodeAhead(scanner, jpeg);
    unlink(path.c_str());
    return 0;
}
