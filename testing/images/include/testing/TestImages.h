// Test pictures: made in memory, written as files, and read back through outside decoders.
//
// Takes: a size, a channel count (1 grey, 3 red-green-blue; or black and white) and a pattern with
// its seed or level; or a picture file, or an outside converter that writes a PNM picture on its
// standard output.
// Gives: the picture as bytes (Pixels: rows top first, one byte per channel, black and white as
// 0 black and 255 white); PNM bytes and files (P4, P5, P6); BMP, PNG, JPEG and TIFF files made from
// the PNM by netpbm and cjpeg, so that the product's own writers are never the test's yardstick;
// the pixels of such files decoded by netpbm or djpeg; the PNM parser that reads the decoders'
// output. Every outside tool runs bounded (testing/RunProgram.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrel_testing {

struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;      // 1 grey or black and white, 3 red, green, blue
    bool bilevel = false;  // black and white: every byte 0 or 255
    std::vector<std::uint8_t> data;

    bool empty() const { return data.empty(); }
    std::uint8_t at(int x, int y, int c = 0) const
    {
        return data[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
    // The same picture with three channels (grey copied into each).
    Pixels toRgb() const;
    // Mean of all channels of all pixels.
    double mean() const;
    bool operator==(const Pixels& other) const
    {
        return width == other.width && height == other.height && channels == other.channels && data == other.data;
    }
};

enum class Pattern {
    Flat,      // one level everywhere (the seed is the level)
    Blocks,    // 8 x 8 blocks with a little seeded noise: smooth for a JPEG coder, yet every row differs
    Gradient,  // a ramp from dark at the left to light at the right, brighter downwards
    Noise,     // every byte random
};

// A picture of the pattern; bilevel pictures threshold the grey pattern at 128.
Pixels makeImage(int width, int height, int channels, Pattern pattern, unsigned seed = 1, bool bilevel = false);

// Raw PNM: P4 (a set bit is black), P5 or P6 with maxval 255; empty Pixels on anything else.
Pixels parsePnm(const std::string& bytes);
// P4 for bilevel pictures, P5 grey, P6 colour.
std::string pnmBytes(const Pixels& pixels);
bool writePnm(const std::string& path, const Pixels& pixels);

enum class ImageFormat { Pnm, Bmp, Png, Jpeg, Tiff };
// Writes the picture in the format through the outside encoders (ppmtobmp, pnmtopng, cjpeg,
// pnmtotiff); dpi > 0 is written into the file's resolution where the encoder takes one (PNG, JPEG,
// TIFF). False when an encoder fails.
bool writeImage(const std::string& path, const Pixels& pixels, ImageFormat format, int dpi = 0, int quality = 90);

// Runs a converter that writes PNM on its standard output and parses it; empty Pixels when it
// fails or writes something else.
Pixels decodeWith(const std::vector<std::string>& argv);
// The pixels of a BMP, PNG, JPEG, TIFF or PNM file, by its name's ending.
Pixels readImage(const std::string& path);

}  // namespace kovrel_testing
