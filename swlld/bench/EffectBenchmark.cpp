// Timings of the page algorithms on A4 pages at 300 dpi, next to the nearest OpenCV call for the same work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "AutoCrop.h"
#include "CImageEffect.h"
#include "ColorDetect.h"
#include "Deskew.h"

namespace {

constexpr int kA4W = 2480, kA4H = 3508;  // A4 at 300 dpi

// A grey A4 page of text lines, turned by 4 degrees, with a wide white border.
const cv::Mat& textA4()
{
    // Built on the first call and shared by reference afterwards, so callers must copy it before
    // handing it to code that writes to its input.
    static const cv::Mat page = [] {
        cv::Mat p(kA4H, kA4W, CV_8UC1, cv::Scalar(255));
        // The fixed seed gives the same text in every run, which keeps timings comparable.
        std::mt19937 rng(1);
        for (int y = 400; y < kA4H - 400; y += 48) {
            // Each step appends "word " from offset 0, 1 or 2, that is 5, 4 or 3 characters, so
            // the loop ends with 80 to 84 characters and the word lengths vary.
            std::string line;
            while (line.size() < 80)
                line += std::string("word ").substr(rng() % 3);
            cv::putText(p, line, {300, y}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2, cv::LINE_AA);
        }
        cv::Mat t;
        // The turn uncovers the page corners; filling them with 255 makes them match the paper
        // instead of leaving black wedges.
        cv::warpAffine(p, t, cv::getRotationMatrix2D({kA4W / 2.0f, kA4H / 2.0f}, 4.0, 1.0), p.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(255));
        return t;
    }();
    return page;
}

// The text page with its grey value repeated in three channels, so the text stays neutral; the
// filled block has unequal channels and supplies the page's colour.
const cv::Mat& colourA4()
{
    static const cv::Mat page = [] {
        cv::Mat c;
        cv::cvtColor(textA4(), c, cv::COLOR_GRAY2BGR);
        cv::rectangle(c, {600, 800}, {1400, 1500}, cv::Scalar(40, 90, 200), cv::FILLED);
        return c;
    }();
    return page;
}

// Copies the pixels as one run, which needs a continuous image without row padding; a view into a
// larger image would give wrong bytes.
std::vector<uint8_t> bytesOf(const cv::Mat& m)
{
    return std::vector<uint8_t>(m.data, m.data + m.total() * m.elemSize());
}

// Describes the buffer that bytesOf makes: the stride is exactly one pixel row, so height x stride
// equals the byte size. The grey page gives 3508 x 2480 = 8699840. The resolution is fixed at 300,
// matching the A4 page size.
IMG_INFO infoOf(const cv::Mat& m, uint8_t thre)
{
    IMG_INFO i{static_cast<uint32_t>(m.rows), static_cast<uint32_t>(m.cols), static_cast<uint8_t>(m.channels()),
               static_cast<uint32_t>(m.cols * m.channels()), static_cast<uint32_t>(m.total() * m.channels()), 300, thre};
    return i;
}

void BM_Deskew(benchmark::State& state)
{
    std::vector<uint8_t> in = bytesOf(textA4()), out(in.size());
    IMG_INFO info = infoOf(textA4(), 0);
    for (auto _ : state) {
        int angle = 0;
        // DoNotOptimize keeps the return value in use, so the compiler cannot drop the call being
        // timed.
        benchmark::DoNotOptimize(scanDeskew(in.data(), &info, out.data(), &angle));
    }
}
BENCHMARK(BM_Deskew)->Unit(benchmark::kMillisecond);

// Times both crop steps as one. The size step comes first because the same crop record is then
// passed to the image step; it is cleared in each round so that nothing carries over from the
// round before.
void BM_Crop(benchmark::State& state)
{
    std::vector<uint8_t> in = bytesOf(textA4());
    IMG_INFO info = infoOf(textA4(), 240);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        CROP_IMG_INFO crop;
        memset(&crop, 0, sizeof(crop));
        crop.cropImgChannels = 1;
        getScanCropSize(in.data(), &info, &crop);
        getScanCropImage(in.data(), &info, &crop, out.data());
    }
}
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond);

void BM_DetectColour(benchmark::State& state)
{
    std::vector<uint8_t> in = bytesOf(colourA4());
    IMG_INFO_ACS info;
    memset(&info, 0, sizeof(info));
    info = IMG_INFO_ACS{kA4H, kA4W, 3, kA4W * 3, kA4W * 3 * kA4H, {20, 20, 250, 10}, {2, 3}, 1, {0, 0, 0}};
    for (auto _ : state) {
        int colour = 0;
        benchmark::DoNotOptimize(acsFir_new(in.data(), &info, &colour));
    }
}
BENCHMARK(BM_DetectColour)->Unit(benchmark::kMillisecond);

// Scaling an A4 colour page from 300 to 200 dpi.
void BM_ScaleFullImage(benchmark::State& state)
{
    std::vector<uint8_t> in = bytesOf(colourA4());
    // Multiplying before dividing matters in integer arithmetic, since 2 / 3 alone would be 0. The
    // result is 1653 x 2338, rounded down.
    const UINT32 ow = kA4W * 2 / 3, oh = kA4H * 2 / 3;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 3);
    UINT64 cap = out.size();
    CImageEffect e;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.ScaleFullImage(in.data(), in.size(), out.data(), &cap, 3, kA4W, kA4H, ow, oh));
}
BENCHMARK(BM_ScaleFullImage)->Unit(benchmark::kMillisecond);

// Counterpart of BM_ScaleFullImage with the same target size. The first resize allocates out;
// later rounds reuse it, as its size and type already fit.
void BM_CvResize(benchmark::State& state)
{
    cv::Mat out;
    for (auto _ : state)
        cv::resize(colourA4(), out, cv::Size(kA4W * 2 / 3, kA4H * 2 / 3), 0, 0, cv::INTER_LINEAR);
}
BENCHMARK(BM_CvResize)->Unit(benchmark::kMillisecond);

// One tone pass (brightness and contrast per channel) over an A4 colour page.
void BM_ToneBrightContrast(benchmark::State& state)
{
    std::vector<uint8_t> page = bytesOf(colourA4());
    CImageEffect e;
    // Both records are filled anew for each call, and that small cost is part of the measured
    // time.
    for (auto _ : state) {
        ImageInfo info;
        memset(&info, 0, sizeof(info));
        info = ImageInfo{24, 0, 0, kA4W, kA4H, kA4W * 3, 0, 300, 0xFFFF};
        AdjustParameter p;
        memset(&p, 0, sizeof(p));
        p.Gamma = 10;
        p.Bright = {20, 0, 0, 0};
        p.Contrast = {10, 0, 0, 0};
        benchmark::DoNotOptimize(e.ColorAdjustAll(IMGEFFECT_MODE_COLOR, info, page.data(), p));
    }
}
BENCHMARK(BM_ToneBrightContrast)->Unit(benchmark::kMillisecond);

// Counterpart of BM_ToneBrightContrast with the same brightness 20 and contrast 10. The table
// starts as the identity and is adjusted before the loop, so the loop times just the lookup; its
// single channel serves all three channels of the page.
void BM_CvLut(benchmark::State& state)
{
    cv::Mat lut(1, 256, CV_8UC1);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    CImageEffect::GetBrightAndContrastTable(table, 20, 10);
    memcpy(lut.data, table, 256);
    cv::Mat out;
    for (auto _ : state)
        cv::LUT(colourA4(), lut, out);
}
BENCHMARK(BM_CvLut)->Unit(benchmark::kMillisecond);

// Grey conversion of an A4 colour page.
void BM_ToneRGBtoGray(benchmark::State& state)
{
    const std::vector<uint8_t> src = bytesOf(colourA4());
    std::vector<uint8_t> page(src.size());
    CImageEffect e;
    for (auto _ : state) {
        // The conversion is handed one writable buffer and no separate output, so each round
        // starts from a fresh copy of the page. Pausing the timer keeps that copy out of the
        // result.
        state.PauseTiming();
        memcpy(page.data(), src.data(), src.size());
        ImageInfo info{24, 0, 0, kA4W, kA4H, kA4W * 3, 0, 300, 0xFFFF};
        state.ResumeTiming();
        UINT64 len = 0;
        benchmark::DoNotOptimize(e.ConvertRGBtoGray(page.data(), info, page.size(), &len));
    }
}
BENCHMARK(BM_ToneRGBtoGray)->Unit(benchmark::kMillisecond);

// Reads the shared page and writes to its own out, so unlike BM_ToneRGBtoGray it has nothing to
// restore between rounds.
void BM_CvCvtColorGray(benchmark::State& state)
{
    cv::Mat out;
    for (auto _ : state)
        cv::cvtColor(colourA4(), out, cv::COLOR_RGB2GRAY);
}
BENCHMARK(BM_CvCvtColorGray)->Unit(benchmark::kMillisecond);

// Black and white by halftoning a grey A4 page (no OpenCV counterpart).
void BM_ToneHalftone(benchmark::State& state)
{
    const std::vector<uint8_t> src = bytesOf(textA4());
    std::vector<uint8_t> page(src.size());
    CImageEffect e;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(page.data(), src.data(), src.size());
        // A grey page has one byte per pixel, so the stride is kA4W here and not kA4W * 3.
        ImageInfo info{8, 0, 0, kA4W, kA4H, kA4W, 0, 300, 0xFFFF};
        state.ResumeTiming();
        UINT64 len = 0;
        benchmark::DoNotOptimize(e.ConvertGraytoBWwithHalftone(page.data(), info, page.size(), &len));
    }
}
BENCHMARK(BM_ToneHalftone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The algorithms log every call: keep that out of the shared /tmp.
    if (std::getenv("KOVREL_ROOT") == nullptr)
        setenv("KOVREL_ROOT", "/nonexistent-kovrel-bench", 1);
    // Takes the library's own options, such as --benchmark_filter, out of the arguments, so it
    // must come before the run. The log location is already set by then, because the algorithms
    // are first called during the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
