// One page image of the JPEG tool in memory, and its readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Rows top-down, 8 bits per sample: 1 channel (grey) or 3 (red, green, blue).
// A black-and-white page is kept as grey 0/255 with bilevel set.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    bool bilevel = false;
    int dpiX = 0;  // 0: unknown
    int dpiY = 0;
    std::vector<uint8_t> data;

    size_t rowBytes() const { return static_cast<size_t>(width) * channels; }
    uint8_t* row(int y) { return data.data() + rowBytes() * y; }
    const uint8_t* row(int y) const { return data.data() + rowBytes() * y; }
};

enum class ImageKind { Jpeg, Tiff, Other, Missing };
// The kind of a file by its first bytes.
ImageKind imageKind(const std::string& path);

// JPEG through libjpeg. False with a message in *error.
bool readJpeg(const std::string& path, Raster& raster, std::string* error);
bool writeJpeg(const std::string& path, const Raster& raster, int quality, std::string* error);

// Every page of a TIFF file through libtiff.
bool readTiff(const std::string& path, std::vector<Raster>& pages, std::string* error);
// A TIFF with one page per raster: black-and-white in CCITT G4, grey and colour deflated.
bool writeTiff(const std::string& path, const std::vector<Raster>& pages, std::string* error);

// Whether Qt can read the file as an image.
bool qtCanRead(const std::string& path);
// Any other image file Qt reads (BMP, PNG ...).
bool readWithQt(const std::string& path, Raster& raster, std::string* error);

// Every page of an image file of any kind above.
bool readPages(const std::string& path, std::vector<Raster>& pages, std::string* error);

// A bottom-up BMP: 1 bit (palette black, white) for black-and-white, 8-bit grey, 24-bit colour.
bool writeBmpRaster(const std::string& path, const Raster& raster, std::string* error);
