// Debug log, path seam and page copying shared by the OpenCV page algorithms.
#include "ImgAlgoCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <opencv2/imgproc.hpp>

#include "lld_env.h"

namespace {
constexpr const char* kImgDebugLog = "/tmp/scanlld_debug_img.log";
}

// Opens and closes the log for each message, so every line is on disk's file handle before the
// call returns. If the log cannot be opened the message is dropped silently and the caller carries
// on.
void scani_img_debug_msg(const char* format, ...)
{
    // The log lives in a folder every user shares: only a plain file of this user's own.
    std::string path;
    const int fd = lld_open_debug_log(lld_fixed_path(kImgDebugLog), &path);
    if (fd < 0)
        return;
    FILE* fp = fdopen(fd, "a");
    // Once fdopen succeeds, fclose also closes fd; only on failure must it be closed here.
    if (fp == nullptr) {
        ::close(fd);
        return;
    }
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    fprintf(fp, "%02d-%02d-%02d  %02d:%02d:%02d ---->", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
            lt.tm_min, lt.tm_sec);
    va_list ap;
    va_start(ap, format);
    vfprintf(fp, format, ap);
    va_end(ap);
    fflush(fp);
    fclose(fp);
}

void imgalgo_log_version()
{
    scani_img_debug_msg("版本%d\n", kImgAlgoVersion);
}

// The product is formed in 64 bits. 70000 * 70000 would wrap to 605032704 in 32 bits and could
// match a wrong byteSize.
bool imgalgo_size_matches(uint32_t height, uint32_t lineByte, uint32_t byteSize)
{
    return static_cast<uint64_t>(height) * lineByte == byteSize;
}

// A line may be longer than its pixels because of padding: 1001 colour pixels need 3003 bytes and
// fit a line of 3004.
bool imgalgo_stride_ok(uint32_t width, uint32_t channels, uint32_t lineByte)
{
    return static_cast<uint64_t>(width) * channels <= lineByte;
}

void imgalgo_log_size_warning()
{
    scani_img_debug_msg("警告inputDataHeight*inputDataLineByte != inputDataByteSize ！！！请检查输入信息\n");
}

// The image must already be allocated. The single copy takes byteSize bytes, so byteSize has to
// equal rows * lineByte; otherwise each row is copied without its padding.
void imgalgo_copy_in(const unsigned char* data, cv::Mat& image, uint32_t lineByte, uint32_t byteSize)
{
    const size_t rowBytes = static_cast<size_t>(image.cols) * image.elemSize();
    if (lineByte == rowBytes) {
        memcpy(image.data, data, byteSize);
        return;
    }
    for (int y = 0; y < image.rows; ++y)
        memcpy(image.ptr(y), data + static_cast<size_t>(y) * lineByte, rowBytes);
}

void imgalgo_copy_out(unsigned char* out, const cv::Mat& image, uint32_t lineByte)
{
    const size_t rowBytes = static_cast<size_t>(image.cols) * image.elemSize();
    // Both sides must be free of gaps for the single copy. In the row loop the padding bytes of
    // out keep their old content.
    if (lineByte == rowBytes && image.isContinuous()) {
        memcpy(out, image.data, rowBytes * image.rows);
        return;
    }
    for (int y = 0; y < image.rows; ++y)
        memcpy(out + static_cast<size_t>(y) * lineByte, image.ptr(y), rowBytes);
}

void imgalgo_log_info(const IMG_INFO* info)
{
    imgalgo_log_fields(info);
}

void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO* info)
{
    imgalgo_copy_in(data, image, info->inputDataLineByte, info->inputDataByteSize);
}

void copyDataToDst(unsigned char* out, cv::Mat image, IMG_INFO*& info)
{
    imgalgo_copy_out(out, image, info->inputDataLineByte);
}

// Gives an empty image for a zero size or one beyond the int range, which callers test with
// empty(). The pixels are not initialised, so they must be filled before use.
cv::Mat imgalgo_make_image(uint32_t rows, uint32_t cols, int channels)
{
    cv::Mat image;
    if (rows == 0 || cols == 0 || rows > 0x7FFFFFFFu || cols > 0x7FFFFFFFu)
        return image;
    image.create(static_cast<int>(rows), static_cast<int>(cols), channels == 3 ? CV_8UC3 : CV_8UC1);
    return image;
}

int imgalgo_morph_square(cv::Mat& image, int op, int size, const char* kernelFailLog)
{
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size), cv::Point(-1, -1));
    if (kernel.empty()) {
        // Passed as an argument, so a percent sign in the text is not read as a format.
        scani_img_debug_msg("%s", kernelFailLog);
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    cv::morphologyEx(image, image, op, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    return IMGALGO_OK;
}

// A colour image is converted into a new buffer, but a grey one is only shared: writing to gray
// would then change the source image.
int imgalgo_grey_of(const cv::Mat& image, cv::Mat& gray, const char* failLog)
{
    gray.create(image.rows, image.cols, CV_8UC1);
    if (gray.empty()) {
        scani_img_debug_msg("%s", failLog);
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    if (image.channels() == 3)
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    else
        gray = image;
    return IMGALGO_OK;
}
