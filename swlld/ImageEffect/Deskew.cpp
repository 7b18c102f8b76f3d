// Deskew by a histogram of the strongest Hough lines.
#include "Deskew.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {
// Bins are indexed by tilt + 90, so bin 90 means a straight page and the folded tilts of -45 to 45
// use bins 45 to 135.
constexpr int kHistBins = 200;
constexpr size_t kMaxLines = 100;
constexpr int kPreferredLow = 65;    // bins of angles within +-25 degrees win at once
constexpr int kPreferredHigh = 115;
constexpr int kOffAxisLead = 10;     // other bins need this many extra votes
constexpr int kHoughVotes = 100;
}  // namespace

double degreeTrans(double r)
{
    return r / CV_PI * 180.0;
}

// Folds the normal angle of a Hough line into a tilt of -45 to 45 degrees, so that horizontal and
// vertical lines of one page vote for the same value. 92 gives y = 2 and stays 2; 2 gives y = -88,
// which is nearer to vertical, and becomes 2 as well.
double p2degree(double x)
{
    double y = (x < 0) ? x + 90.0 : x - 90.0;
    if (std::fabs(90.0 - std::fabs(y)) > std::fabs(y))
        return y;
    return (y < 0) ? y + 90.0 : y - 90.0;
}

double hough_mainline(std::vector<cv::Vec2f> lines)
{
    int count[kHistBins];
    double sum[kHistBins];
    for (int i = 0; i < kHistBins; ++i) {
        // Each bin starts with one vote at its own centre, so the division at the end never meets
        // a zero count. Three lines at 92 give (92 + 3 * 92) / 4 - 90 = 2.
        count[i] = 1;
        sum[i] = i;
    }
    int chosen = 0;
    // HoughLines returns the lines with the most votes first, so the cut keeps the strongest ones.
    const size_t n = std::min(lines.size(), kMaxLines);
    for (size_t i = 0; i < n; ++i) {
        const double d = p2degree(degreeTrans(lines[i][1]));
        const double v = 90.0 + d;
        const int bin = static_cast<int>(v + 0.5);
        if (bin < 0 || bin >= kHistBins)
            continue;
        ++count[bin];
        // The leader is updated while counting. A bin outside the preferred range needs a count of
        // at least 12, that is 11 lines, to displace the initial bin 0. If no bin wins, bin 0
        // yields -90, which DeskewProcess rejects as too large.
        if (count[bin] > count[chosen]) {
            if (bin >= kPreferredLow && bin <= kPreferredHigh)
                chosen = bin;
            else if (count[bin] - kOffAxisLead > count[chosen])
                chosen = bin;
        }
        sum[bin] += v;
    }
    return sum[chosen] / count[chosen] - 90.0;
}

namespace {
// One Hough attempt; found tells whether the transform found any line, so
// that a measured angle of exactly -1 degree is not mistaken for "no line".
double houghAngleFound(cv::Mat& edges, int kernelSize, bool& found)
{
    scani_img_debug_msg("hougtangle开始\n");
    // With THRESH_OTSU the level is computed from the image and the 120 is ignored.
    cv::threshold(edges, edges, 120, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernelSize, kernelSize));
    // Erosion thins the white edges, and a kernel of 1 leaves them as they are. The result
    // replaces edges, so a further attempt starts from what this one left.
    cv::erode(edges, edges, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    std::vector<cv::Vec2f> lines;
    cv::HoughLines(edges, lines, 1, CV_PI / 180, kHoughVotes, 0, 0, 0, CV_PI);
    found = !lines.empty();
    if (!found)
        return -1.0;
    const double a = hough_mainline(lines);
    scani_img_debug_msg("hougtangle结束\n");
    return a;
}
}  // namespace

double HoughAngle(cv::Mat& edges, int kernelSize)
{
    bool found = false;
    return houghAngleFound(edges, kernelSize, found);
}

// A positive angle turns counter-clockwise. A line with normal angle 92 falls to the right by 2
// degrees, so the measured tilt can be passed on without changing its sign.
void rotateImg(cv::Mat page, cv::Mat& rotated, double angle)
{
    const cv::Point2f centre(static_cast<float>(page.cols / 2), static_cast<float>(page.rows / 2));
    const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::warpAffine(page, rotated, m, page.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar(255, 255, 255));
}

int DeskewProcess(cv::Mat page, cv::Mat& rotated, double& angle, int channels)
{
    scani_img_debug_msg("纠偏算法最新开始\n");
    imgalgo_log_version();
    cv::Mat gray;
    if (channels == 3) {
        cv::cvtColor(page, gray, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(gray, gray, cv::Size(3, 3), 2.0, 2.0, cv::BORDER_DEFAULT);
    } else {
        cv::GaussianBlur(page, gray, cv::Size(3, 3), 2.0, 2.0, cv::BORDER_DEFAULT);
    }
    cv::Mat gx, gy;
    cv::Sobel(gray, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::Sobel(gray, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::convertScaleAbs(gx, gx, 1, 0);
    cv::convertScaleAbs(gy, gy, 1, 0);
    cv::Mat edges;
    // Both gradients are mixed so that text lines and vertical rules can both produce Hough lines;
    // p2degree brings their angles together.
    cv::addWeighted(gx, 0.5, gy, 0.5, 0, edges);

    bool found = false;
    double a = houghAngleFound(edges, 3, found);
    scani_img_debug_msg("纠偏角度 = %f\n", a);
    if (!found) {
        a = houghAngleFound(edges, 1, found);
        if (!found)
            return DESKEW_ERR_NOLINE;
    }
    if (a > kDeskewMaxAngle || a < -kDeskewMaxAngle) {
        // The retry works on an image eroded once more; when it finds no
        // line at all, the tilt stays unmeasured and too large.
        a = houghAngleFound(edges, 3, found);
        if (!found || a > kDeskewMaxAngle || a < -kDeskewMaxAngle)
            return DESKEW_ERR_TOOLARGE;
    }
    // The caller's angle is set only once the measurement has been accepted.
    angle = a;
    rotateImg(page, rotated, a);
    scani_img_debug_msg("纠偏算法结束\n");
    return 0;
}

int scanDeskew(unsigned char* data, IMG_INFO* info, unsigned char* out, int* angle)
{
    scani_img_debug_msg("纠偏启动***********************************\n");
    imgalgo_log_version();
    if (data == nullptr || info == nullptr || out == nullptr || angle == nullptr)
        return IMGALGO_ERR_NODATA;
    if (const int rc = imgalgo_check_layout(info, true, nullptr, nullptr))
        return rc;
    // A page without rows or columns has nothing to measure.
    cv::Mat src = imgalgo_make_image(info->inputDataHeight, info->inputDataWidth, info->inputDataChannels);
    if (src.empty())
        return IMGALGO_ERR_EMPTYIMAGE;
    copyDataToMat(data, src, info);

    double a = 0.0;
    cv::Mat rotated;
    const int rc = DeskewProcess(src, rotated, a, info->inputDataChannels);
    if (rc != 0)
        return rc;
    copyDataToDst(out, rotated, info);
    *angle = static_cast<int>(a + 0.5);
    scani_img_debug_msg("角度=%d\n", *angle);
    return 0;
}
