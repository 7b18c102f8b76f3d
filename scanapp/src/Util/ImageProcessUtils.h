// ImageProcessUtils: the page image helpers of the page list (page images, BMP page files, thumbnails).
#pragma once

#include <QByteArray>
#include <QImage>

#include <opencv2/core.hpp>

#include "Common/ImageInfo.h"

// One process-wide object (instance()); the helpers below need no object.
class ImageProcessUtils {
public:
    static ImageProcessUtils* instance();

    // The box that thumbnails of the page list fit into.
    struct Box {
        int width;
        int height;
    };
    static constexpr Box thumbnailSize{105, 102};

    // The page image of raw page data (height rows of info.bytesPerLine bytes:
    // 1 bit per pixel most significant bit first with a set bit white, 8-bit
    // grey, or 24-bit red, green, blue by info.colorMode). Grey and colour
    // images are widened to a multiple of 4 columns, black-and-white to a
    // multiple of 8 (Format_Mono, colours black and white); the extra columns,
    // and rows the data does not hold, are white.
    static QImage getImgByData(kovrel::ImageInfo& info, QByteArray& data);

    // Writes info.resolution into the x and y pixels per metre of the BMP
    // file at info.filePath (Qt's BMP writer leaves its own default there).
    static void resetBmpInfoHeader(kovrel::ImageInfo info);

    // Writes an 8-bit OpenCV image (grey, or blue, green, red) as a BMP file
    // at info.filePath, rows top row first: 8-bit grey, 1 bit per pixel
    // (pixels of 255 white) or 24-bit by info.colorMode, with info.resolution
    // in the header. Throws ScanException(NoDiskSpace) when the file cannot be
    // created or written; no partial file stays then.
    static void save2BMP(const cv::Mat& image, const kovrel::ImageInfo& info);
    // The same file from a raw buffer of info.height rows info.bytesPerLine
    // apart, info.width pixels wide, written as it is (colour in blue, green,
    // red order); black-and-white rows are packed from one byte per pixel when
    // info.bytesPerLine is at least the width, else taken as packed bits.
    static void save2BMP(const char* data, const kovrel::ImageInfo& info);

    // A thumbnail that fits thumbnailSize: the longer side (the height on a
    // square) scaled to the box, the other in proportion (single precision,
    // truncated, at least one pixel); smooth scaling. Null for a null image.
    static QImage getThumbnail(QImage image);
    // The same of an OpenCV image (bilinear), blue, green, red turned into red, green, blue.
    static QImage getThumbnail(cv::Mat image);

    // A QImage copy of an 8-bit OpenCV image: RGB888 for three channels, 8-bit
    // grey otherwise. The image owns its rows. Null for an empty matrix.
    static QImage mat2Qimage(const cv::Mat& image);

    ImageProcessUtils(const ImageProcessUtils&) = delete;
    ImageProcessUtils& operator=(const ImageProcessUtils&) = delete;

private:
    ImageProcessUtils() = default;
    ~ImageProcessUtils() = default;
};
