// Page image operations on bitmap files: background removal, blank-page test, grey and halftoned black-and-white copies.
#pragma once

#include <QString>

// Finds the dominant background level of the pixels and turns every pixel
// within 64 levels of it white. One byte per pixel from 8 to 23 bits, three
// bytes (blue, green, red) from 24 bits on; height rows bytesPerLine apart,
// which the caller has checked against its buffer, and only the pixels that
// lie within a row. A page of fewer than 8 bits per pixel (black and white)
// has no background level and is left as it is. Always 1; *changed (when
// given) tells whether any pixel was changed.
int RemoveBackGround(unsigned char* data, int bitsPerPixel, int bytesPerLine, int width, int height,
                     bool* changed = nullptr);

// Whether the bitmap file holds a blank page (few dark pixels, no row or
// band of rows with text). At 1 bit per pixel the dark pixels are those of
// the palette's darker colour. A file that cannot be read counts as not blank.
bool IsBlankPage(const QString& bmp);

// Removes the background of one page image into a new file whose path is
// returned in out (a PNG page goes through a BMP copy and comes back as
// PNG). 1 done, 0 failed, -1 the page is blank and was left alone, 2 the
// removal changes no pixel of the page (a black-and-white page): nothing is
// written and out is empty.
int ImageRemoveBK(const QString& image, QString& out);

// Writes an 8-bit grey copy of a bitmap of more than 8 bits per pixel,
// recording dpi as its resolution. False (nothing written) otherwise.
bool ColorBmpToGray(int dpi, const QString& src, const QString& dst);

// Writes a 1-bit halftoned copy of a grey or colour bitmap (a bitmap of 1 bit
// is copied as it is) and deletes src afterwards, unless src is dst.
bool ColorBmpToBW(const QString& src, const QString& dst, int dpi);

// Halftones len grey levels of screen line `line` into ceil(len / 8) bytes,
// the first pixel of each byte in bit 7, 1 = black; nothing else is written.
bool HalftoneDither(const unsigned char* src, unsigned len, unsigned char* dst, int line);
// The same with the arguments in row order: HalftoneDither(src, width, dst, line).
void GrayLineToBW(unsigned char* dst, const unsigned char* src, int width, int line);

// Turns a bitmap of 1, 8, 24 or 32 bits per pixel by angle (90, 180 or 270
// degrees clockwise on screen) into dst, in its own depth and palette, with
// its resolutions exchanged for a quarter turn. Any page size the bitmap file
// holds; false (nothing written) for other bitmaps or a failed write.
bool RotateBmp(const QString& src, const QString& dst, int angle);
