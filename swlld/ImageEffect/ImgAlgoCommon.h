// Records, return codes, page copying and the debug log shared by the OpenCV page algorithms.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// Return codes of the page algorithms (0 done).
enum {
    IMGALGO_OK = 0,
    IMGALGO_ERR_CHANNELS = -4,    // channel count not supported
    IMGALGO_ERR_BYTESIZE = -5,    // height x stride differs from the byte size
    IMGALGO_ERR_NODATA = -6,      // no input data
    IMGALGO_ERR_EMPTYIMAGE = -7,  // an image was not created (empty)
};

// Version number that every page algorithm logs after its start line.
constexpr int kImgAlgoVersion = 240814;

// Page record of colour correction, crop, deskew and noise removal.
struct IMG_INFO {
    uint32_t inputDataHeight;
    uint32_t inputDataWidth;
    uint8_t inputDataChannels;  // 1 grey, 3 colour
    uint32_t inputDataLineByte;
    uint32_t inputDataByteSize;
    uint32_t inputDataDPI;
    uint8_t thre;
};

// Debug log of the page algorithms: appends the local date and time and the
// printf-formatted message to "/tmp/scanlld_debug_img.log" (moved like the
// driver's own log by lld_fixed_path); a log that cannot be opened drops the
// message.
void scani_img_debug_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs the version line.
void imgalgo_log_version();

// Whether height x stride equals the byte size, computed without overflow.
bool imgalgo_size_matches(uint32_t height, uint32_t lineByte, uint32_t byteSize);

// Copies a raw buffer into a continuous image of rows x cols x channels:
// at once when the stride equals cols x channels, else row by row.
void imgalgo_copy_in(const unsigned char* data, cv::Mat& image, uint32_t lineByte, uint32_t byteSize);

// Mirror of imgalgo_copy_in: writes a continuous image into a buffer with the
// given stride, leaving its padding bytes untouched.
void imgalgo_copy_out(unsigned char* out, const cv::Mat& image, uint32_t lineByte);

// Whether stride and byte size describe a buffer large enough for rows of
// width x channels pixels (a stride below the pixel row cannot be copied).
bool imgalgo_stride_ok(uint32_t width, uint32_t channels, uint32_t lineByte);

// Logs the warning about an inconsistent byte size.
void imgalgo_log_size_warning();

// Channel lines some algorithms log while checking a page's layout.
constexpr const char* kImgAlgoGreyInitLog = "单通道初始化,pInfo->inputDataHeight, pInfo->inputDataWidth\n";
constexpr const char* kImgAlgoColourInitLog = "三通道初始化,pInfo->inputDataHeight, pInfo->inputDataWidth * 3\n";

// Checks a page record's layout before its pixels are read: height x stride
// must equal the byte size (else IMGALGO_ERR_BYTESIZE), the channel count
// must be 3, or 1 when greyAllowed (else IMGALGO_ERR_CHANNELS), and the
// stride must hold a row of pixels (else IMGALGO_ERR_BYTESIZE). The kind of
// page is logged with greyLog or colourLog when given. Returns IMGALGO_OK
// when the pixels can be copied.
template <typename Record>
int imgalgo_check_layout(const Record* info, bool greyAllowed, const char* greyLog, const char* colourLog)
{
    if (!imgalgo_size_matches(info->inputDataHeight, info->inputDataLineByte, info->inputDataByteSize)) {
        imgalgo_log_size_warning();
        return IMGALGO_ERR_BYTESIZE;
    }
    if (info->inputDataChannels == 1 && greyAllowed) {
        if (greyLog != nullptr)
            scani_img_debug_msg("%s", greyLog);
    } else if (info->inputDataChannels == 3) {
        if (colourLog != nullptr)
            scani_img_debug_msg("%s", colourLog);
    } else {
        return IMGALGO_ERR_CHANNELS;
    }
    if (!imgalgo_stride_ok(info->inputDataWidth, info->inputDataChannels, info->inputDataLineByte)) {
        imgalgo_log_size_warning();
        return IMGALGO_ERR_BYTESIZE;
    }
    return IMGALGO_OK;
}

// Logs the layout fields every page record starts with (height, width,
// channels, stride, byte size), one per line.
template <typename Record>
void imgalgo_log_layout(const Record* info)
{
    scani_img_debug_msg("inputDataHeight=%u\n", static_cast<unsigned>(info->inputDataHeight));
    scani_img_debug_msg("inputDataWidth=%u\n", static_cast<unsigned>(info->inputDataWidth));
    scani_img_debug_msg("inputDataChannels=%u\n", static_cast<unsigned>(info->inputDataChannels));
    scani_img_debug_msg("inputDataLineByte=%u\n", static_cast<unsigned>(info->inputDataLineByte));
    scani_img_debug_msg("inputDataByteSize=%u\n", static_cast<unsigned>(info->inputDataByteSize));
}

// Logs the layout fields, the resolution and the threshold of a record, one
// per line.
template <typename Record>
void imgalgo_log_fields(const Record* info)
{
    imgalgo_log_layout(info);
    scani_img_debug_msg("inputDataDPI=%u\n", static_cast<unsigned>(info->inputDataDPI));
    scani_img_debug_msg("thre=%u\n", static_cast<unsigned>(info->thre));
}

// Logs the common fields of IMG_INFO, one per line.
void imgalgo_log_info(const IMG_INFO* info);

// Copy rules of IMG_INFO.
void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO* info);
void copyDataToDst(unsigned char* out, cv::Mat image, IMG_INFO*& info);

// The grey version of a page image: a colour (BGR) image converted, a grey
// one shared as it is. When the grey image cannot be made, logs failLog and
// gives IMGALGO_ERR_EMPTYIMAGE.
int imgalgo_grey_of(const cv::Mat& image, cv::Mat& gray, const char* failLog);

// Runs the morphology operation op (cv::MORPH_OPEN, cv::MORPH_CLOSE, ...)
// with a size x size square on image in place, constant border. When the
// square cannot be made, logs kernelFailLog and gives IMGALGO_ERR_EMPTYIMAGE.
int imgalgo_morph_square(cv::Mat& image, int op, int size, const char* kernelFailLog);

// A continuous 8-bit image of rows x cols with 1 or 3 channels; empty when
// either size is 0 or does not fit OpenCV's int sizes.
cv::Mat imgalgo_make_image(uint32_t rows, uint32_t cols, int channels);
