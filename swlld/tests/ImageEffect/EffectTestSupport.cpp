// Helpers shared by the image effect tests.
#include "EffectTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/TempDir.h"

namespace effect_testing {

namespace {
// Owns the private folder. Null means none exists yet; usePrivateLogFolder sets it and the
// environment's TearDown deletes it.
kovrel_testing::TempDir* g_root = nullptr;

class LogFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override { usePrivateLogFolder(); }
    void TearDown() override
    {
        // Clearing the pointer after the delete makes a later privateRoot return an empty string
        // instead of reading a dead object.
        delete g_root;
        g_root = nullptr;
    }
};

// Registered before main runs, so every test of the program sees it.
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new LogFolderEnvironment);
    // The value only gives the constant something to hold; the lambda runs for its side effect.
    // GoogleTest owns the environment, so it is not deleted here.
    return true;
}();
}  // namespace

void usePrivateLogFolder()
{
    // A second call keeps the first folder, so the exported path stays valid.
    if (g_root != nullptr)
        return;
    g_root = new kovrel_testing::TempDir("kovrel-effect");
    mkdir((g_root->path() + "/tmp").c_str(), 0700);
    // The final 1 replaces a value inherited from the shell.
    setenv("KOVREL_ROOT", g_root->path().c_str(), 1);
}

std::string privateRoot()
{
    return g_root ? g_root->path() : std::string();
}

ImageInfo pageInfo(UINT8 bits, UINT32 width, UINT32 height, UINT32 lineBytes, UINT32 dpi)
{
    ImageInfo info;
    // Fields not set below stay zero, so 32-alignment is off unless a test turns it on.
    memset(&info, 0, sizeof(info));
    info.BitsPerPixel = bits;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.ImageLineBytes = lineBytes;
    info.iResolution = dpi;
    // 0xFFFF stands for "no threshold given", so the engine takes its own default.
    info.Threshold = 0xFFFF;
    return info;
}

std::vector<uint8_t> toBuffer(const cv::Mat& image, UINT32 lineBytes)
{
    const size_t row = image.cols * image.elemSize();
    if (lineBytes == 0)
        lineBytes = static_cast<UINT32>(row);
    // Padding gets 0xA5, so code that mistakes it for pixels shows up. A nonzero lineBytes must be
    // at least the row: 5 colour pixels need 15.
    std::vector<uint8_t> buf(static_cast<size_t>(lineBytes) * image.rows, 0xA5);
    for (int y = 0; y < image.rows; ++y)
        memcpy(buf.data() + static_cast<size_t>(y) * lineBytes, image.ptr(y), row);
    return buf;
}

cv::Mat fromBuffer(const std::vector<uint8_t>& buf, int rows, int cols, int channels, UINT32 lineBytes)
{
    // Pass 1 or 3 channels: another count would not match the size of the copied rows.
    cv::Mat m(rows, cols, channels == 3 ? CV_8UC3 : CV_8UC1);
    for (int y = 0; y < rows; ++y)
        memcpy(m.ptr(y), buf.data() + static_cast<size_t>(y) * lineBytes, static_cast<size_t>(cols) * channels);
    return m;
}

}  // namespace effect_testing

#include <algorithm>
#include <random>

#include <opencv2/imgproc.hpp>

#include "testing/TempDir.h"

namespace effect_testing {

cv::Mat textPage(int rows, int cols, unsigned seed, int margin)
{
    static const char* const words[] = {"scanner", "page", "the",  "driver", "image", "of",   "lines",  "quick", "brown",
                                        "fox",     "jumps", "over", "lazy",   "dog",   "text", "deskew", "angle"};
    cv::Mat page(rows, cols, CV_8UC1, cv::Scalar(255));
    // A fixed seed gives the same page on each run.
    std::mt19937 rng(seed);
    // Counts about 19 pixels per character: 900 columns with margins of 80 give 38. The minimum of
    // 1 keeps a negative width from becoming a huge size.
    const size_t perLine = static_cast<size_t>(std::max(1, (cols - 2 * margin) / 19));
    for (int y = margin + 30; y < rows - margin; y += 48) {
        std::string line;
        while (true) {
            const std::string w = words[rng() % (sizeof(words) / sizeof(words[0]))];
            if (line.size() + w.size() + 1 > perLine)
                break;
            line += w + " ";
        }
        cv::putText(page, line, {margin, y}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2, cv::LINE_AA);
    }
    return page;
}

cv::Mat turned(const cv::Mat& page, double angle)
{
    // The page keeps its size, so corners turned outside it are lost.
    cv::Mat out;
    const cv::Point2f centre(page.cols / 2.0f, page.rows / 2.0f);
    cv::warpAffine(page, out, cv::getRotationMatrix2D(centre, angle, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return out;
}

std::string imgLog()
{
    return kovrel_testing::readFile(privateRoot() + "/tmp/scanlld_debug_img.log");
}

}  // namespace effect_testing
