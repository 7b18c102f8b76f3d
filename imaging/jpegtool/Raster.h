// One page image of the JPEG tool in memory, and its readers and writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Rows top-down, 8 bits per sample: 1 channel (grey) or 3 (red, green, blue).
// A black-and-white page is kept as grey 0/255 with bilevel set, or, when read
// from a TIFF page of one bit a pixel, packed: 8 pixels a byte, the first in the
// top bit, a set bit white, the bits beyond the width clear.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    bool bilevel = false;
    bool packed = false;
    int dpiX = 0;  // 0: unknown
    int dpiY = 0;
    std::vector<uint8_t> data;

    size_t rowBytes() const
    {
        return packed ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * channels;
    }
    uint8_t* row(int y) { return data.data() + rowBytes() * y; }
    const uint8_t* row(int y) const { return data.data() + rowBytes() * y; }
    // Row y as 8-bit samples: the row itself, or a packed row spread into `spread` (0 or 255 a pixel).
    const uint8_t* samples(int y, std::vector<uint8_t>& spread) const;
    // Sets the size and makes room for the pixels; the caller has checked the page bounds.
    void allocate(int w, int h, int c);
    // The same for a packed black-and-white page (all black).
    void allocatePacked(int w, int h);
};

// Why a conversion failed: the first message, and whether the input was
// refused for going beyond the page bounds (rather than being unreadable).
struct Failure {
    std::string text;
    bool refused = false;
    // The output could not be made for want of room, memory or a place to write it: nothing about the input.
    bool lacking = false;
    // The bytes of page images that did not fit their folder's room (0 when room was not what lacked).
    uint64_t neededBytes = 0;

    // Keeps the first message; always false, so that readers can return it.
    bool fail(const std::string& message);
    bool refuse(const std::string& message);
    bool lack(const std::string& message);
};

// Checks a page's size against the bounds before anything is allocated.
bool checkPageSize(int64_t width, int64_t height, const std::string& path, Failure* error);

enum class ImageKind { Jpeg, Tiff, Other, Missing };
// The kind of a file by its first bytes; Missing also for anything but a regular file.
ImageKind imageKind(const std::string& path);

// The page image a page will make, known before its pixels are decoded: its size and bits a pixel (1, 8, 24).
struct PlannedPage {
    int width = 0;
    int height = 0;
    int bits = 0;
};
// Sees every page a file will give before the first is decoded (or, for a file of one page, before it is handed
// on); returns false, with *error set, to stop.
using PlanCheck = std::function<bool(const std::vector<PlannedPage>& pages)>;

// Receives each page of a file in order: its index from 0 and the file's page count.
// Returns false to stop reading (with *error set when that is a failure).
using PageSink = std::function<bool(Raster& page, int index, int count)>;

// JPEG through libjpeg: any warning of damaged data fails the read.
bool readJpeg(const std::string& path, Raster& raster, Failure* error);
bool writeJpeg(const std::string& path, const Raster& raster, int quality, Failure* error);
// The most bytes writeJpeg makes of a raster, whatever its pixels: two bytes a coded sample (grey, or colour with
// its two chroma components at a quarter), the sides padded to whole blocks, and its headers.
uint64_t jpegFileBound(const Raster& raster);

// Every page of a TIFF file through libtiff, one after the other, each page's directory and all pages together
// checked first.
bool readTiff(const std::string& path, const PageSink& sink, Failure* error, const PlanCheck& plan = {});
// The first page of a TIFF file, only its own directory checked: the other pages are not looked at.
bool readFirstTiffPage(const std::string& path, Raster& raster, Failure* error);
// The number of pages of a TIFF file (refused above the page bound).
bool countTiffPages(const std::string& path, int* pages, Failure* error);

// Writes pages one directory each: black-and-white in CCITT G4, grey and colour deflated.
class TiffWriter {
public:
    TiffWriter() = default;
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;
    bool open(const std::string& path, Failure* error);
    // Page index of count (both written in the page number tag).
    bool add(const Raster& raster, int index, int count, Failure* error);
    // The most bytes add() writes for a raster, whatever its pixels: Group 4 codes no more than a byte a pixel,
    // deflate no more than its input and a little, with the page's strip tables and directory.
    static uint64_t pageBound(const Raster& raster);
    bool close(Failure* error);

private:
    void* m_tiff = nullptr;
};

// An uncompressed BMP (1, 4, 8, 24 or 32 bits), read by hand: a file that
// ends before its last row is cut and fails.
bool readBmpPage(const std::string& path, Raster& raster, Failure* error);
// A PNG image through Qt, its size checked first.
bool readWithQt(const std::string& path, Raster& raster, Failure* error);
// A file that is neither JPEG nor TIFF: a BMP by hand, a PNG through Qt; anything else fails.
bool readOtherImage(const std::string& path, Raster& raster, Failure* error);

// Every page of an image file of any kind above, the pages it will give shown to plan first.
bool readPages(const std::string& path, const PageSink& sink, Failure* error, const PlanCheck& plan = {});
// The first page of an image file of any kind above, for a conversion that wants one page.
bool readFirstPage(const std::string& path, Raster& raster, Failure* error);
// The number of pages readPages would give (without decoding them).
bool countPages(const std::string& path, int* pages, Failure* error);
// The image paths of a list file (UTF-8, one path a line; blank lines and a
// final CR are dropped). Fails on a file that names no image.
bool readListFile(const std::string& list, std::vector<std::string>& paths, Failure* error);
// Whether the file is a list of images rather than an image.
bool isListFile(const std::string& path);

// A bottom-up BMP: 1 bit (palette black, white) for black-and-white, 8-bit grey, 24-bit colour.
bool writeBmpRaster(const std::string& path, const Raster& raster, Failure* error);
// The bits a pixel of the BMP writeBmpRaster makes of the raster, and the bytes of the BMP file it writes of a
// page (headers, palette and padded rows): what the bound on a file's page images and the free-space check count.
int bmpBits(const Raster& raster);
uint64_t bmpFileBytes(const PlannedPage& page);
