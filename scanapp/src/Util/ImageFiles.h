// Page image files: reading, measuring and converting BMP and JPEG files for the save job and the document writers.
#pragma once

#include <QString>

#include "Common/ImageInfo.h"

// Reads a BMP file (1, 8 or 24 bits per pixel, uncompressed, either row order)
// into a new buffer of height x bytesPerLine bytes, top row first, and fills
// info's width, height, bytesPerLine, colorMode and resolution (both from the
// header's x pixels per metre). Rows: 1 bit per pixel most significant bit
// first with a set bit white; 8-bit grey; 24-bit red, green, blue. The caller
// frees the buffer with delete[]. Null (info untouched) when the file cannot
// be opened or read, or its header describes data the file does not hold.
char* ReadBMP(QString path, kovrel::ImageInfo& info);

// Size and resolution of a BMP file: width, the row count (for both row
// orders) and the x resolution as both resolutions. Null pointers skip an
// output. False, outputs untouched, when the file or its header cannot be read.
bool GetBmpWH(const char* path, int* width, int* height, int* xDpi, int* yDpi);

// Size of a JPEG file and the horizontal and vertical density of its JFIF
// header (whatever their unit). Null pointers skip an output. False, outputs
// untouched, when the file cannot be opened or its header cannot be read.
bool GetJpegWH(const char* path, int* width, int* height, int* xDpi, int* yDpi);

// width, height, resolution (the two densities) and colorMode (Gray for a
// greyscale JPEG, Color otherwise) of a JPEG file, and its length in bytes
// when fileSize is given. An empty record when the file or its header cannot
// be read (fileSize untouched then).
kovrel::ImageInfo GetJpegInfo(QString path, long* fileSize = nullptr);

// GetJpegWH for the suffixes "jpeg" and "jpg", GetBmpWH for "bmp" (compared
// with case); any other suffix leaves the outputs untouched and gives false.
bool GetImgSize(QString&& path, int* width, int* height, int* xDpi, int* yDpi);

// Converts an image file (format from its content) to a JPEG file of the
// given quality, replacing jpegPath; false when nothing loads or the save fails.
bool Bmp2Jpeg(QString bmpPath, QString jpegPath, int quality);

// Writes the image to path in the format at the quality (-1: the format's
// default) through a file beside it that replaces path only when the image
// is written whole; false, with path untouched, when any write fails.
bool SaveImageWhole(const QImage& image, const QString& path, const QByteArray& format, int quality = -1);

// Writes an 8-bit grey copy of an image file, format from dstPath's suffix;
// false when srcPath is missing or unreadable or the write fails.
bool ColorBmpToGray(QString srcPath, QString dstPath);
