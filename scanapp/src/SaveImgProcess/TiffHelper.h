// TIFF writer of scanned pages on libtiff: single pages and pages of a multi-page file.
#pragma once

#include <QString>

#include "Common/ImageInfo.h"

struct tiff;

// Bitmaps as ReadBMP delivers them: rows top to bottom, bytesPerLine apart;
// colour R, G, B bytes; grey one byte a pixel; black and white one bit a
// pixel, most significant bit first, 0 black and 1 white.

// Writes one uncompressed page into the open TIFF and ends its directory.
// With count above 1 the page carries NewSubfileType 2 and PageNumber
// index/count. True when every row was written.
bool AddRawBmp2Tiff(tiff* tif, int&& index, int&& count, unsigned char* data, const kovrel::ImageInfo& info);
// The same page compressed by colour mode: colour JPEG (quality 75, one
// strip), grey LZW (one strip), any other mode CCITT Group 4 row by row.
bool AddRawBmp2CompressTiff(tiff* tif, int&& index, int&& count, unsigned char* data, const kovrel::ImageInfo& info);

// A one-page TIFF file at tiffPath from the BMP file at bmpPath.
bool Bmp2Tiff(QString tiffPath, QString bmpPath);
// The same, compressed as AddRawBmp2CompressTiff does.
bool Bmp2CompressTiff(QString tiffPath, QString bmpPath);
