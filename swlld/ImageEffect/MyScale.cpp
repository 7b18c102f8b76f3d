// Bilinear rescaling of a raw page band through cv::resize.
#include "MyScale.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ImgAlgoCommon.h"
#include "scani_debug.h"

void copyDataToMat(unsigned char* data, cv::Mat& image, MY_SCALE_IMG_INFO* info)
{
    imgalgo_copy_in(data, image, info->inDataLineByte, info->inDataByteSize);
}

void copyDataToBuff(unsigned char* out, cv::Mat& image, MY_SCALE_IMG_INFO* info)
{
    const size_t rowBytes = static_cast<size_t>(info->outputImgW) * info->inChannels;
    if (info->outDataLineByte == rowBytes) {
        // Never more than the image holds, whatever the record claims.
        const size_t have = image.total() * image.elemSize();
        memcpy(out, image.data, std::min<size_t>(have, info->outDataByteSize));
        return;
    }
    for (uint32_t y = 0; y < info->outputImgH; ++y)
        memcpy(out + static_cast<size_t>(y) * info->outDataLineByte, image.ptr(static_cast<int>(y)), rowBytes);
}

int myScale(unsigned char* data, unsigned char* out, MY_SCALE_IMG_INFO* info)
{
    if (info == nullptr)
        return MYSCALE_ERR_NOBUFFER;
    scani_debug_msg("inputImgW = %d, inputImgH = %d, outputImgW = %d, outputImgH = %d\n", info->inputImgW,
                    info->inputImgH, info->outputImgW, info->outputImgH);
    if (data == nullptr || out == nullptr)
        return MYSCALE_ERR_NOBUFFER;
    if (!imgalgo_size_matches(info->inputImgH, info->inDataLineByte, info->inDataByteSize))
        return MYSCALE_ERR_BYTESIZE;
    int type;
    if (info->colorMode == 0 && info->inChannels == 1)
        type = CV_8UC1;
    else if (info->colorMode == 1 && info->inChannels == 3)
        type = CV_8UC3;
    else
        return MYSCALE_ERR_MODE;
    // Sizes of 0, strides shorter than a row, or an output that does not hold
    // its rows cannot be scaled.
    const uint64_t outRow = static_cast<uint64_t>(info->outputImgW) * info->inChannels;
    if (info->inputImgH == 0 || info->inputImgW == 0 || info->outputImgH == 0 || info->outputImgW == 0 ||
        info->inputImgH > 0x7FFFFFFFu || info->inputImgW > 0x7FFFFFFFu || info->outputImgH > 0x7FFFFFFFu ||
        info->outputImgW > 0x7FFFFFFFu ||
        static_cast<uint64_t>(info->inputImgW) * info->inChannels > info->inDataLineByte ||
        outRow > info->outDataLineByte ||
        (info->outputImgH - 1) * static_cast<uint64_t>(info->outDataLineByte) + outRow > info->outDataByteSize)
        return MYSCALE_ERR_BYTESIZE;

    // The scaler reads the band where it lies and writes the output rows
    // where they belong; only a band whose input and output share memory
    // (scaling in place) is read from a copy.
    const int inH = static_cast<int>(info->inputImgH), inW = static_cast<int>(info->inputImgW);
    const size_t outBytes = (info->outputImgH - 1) * static_cast<size_t>(info->outDataLineByte) + outRow;
    const uintptr_t in0 = reinterpret_cast<uintptr_t>(data), out0 = reinterpret_cast<uintptr_t>(out);
    const bool overlap = out0 < in0 + info->inDataByteSize && in0 < out0 + outBytes;
    cv::Mat src;
    scani_debug_msg("copyDataToMat Start***********************************\n");
    if (overlap) {
        src.create(inH, inW, type);
        copyDataToMat(data, src, info);
    } else {
        src = cv::Mat(inH, inW, type, data, info->inDataLineByte);
    }
    scani_debug_msg("copyDataToMat End***********************************\n");
    cv::Mat dst(static_cast<int>(info->outputImgH), static_cast<int>(info->outputImgW), type, out,
                info->outDataLineByte);
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    scani_debug_msg("copyDataToBuff Start***********************************\n");
    scani_debug_msg("copyDataToBuff End***********************************\n");
    return 0;
}
