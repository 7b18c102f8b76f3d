// Hand-built TIFF files for tests of what a page's directory may claim: each directory written out field by
// field, so that a page can claim far more than its data holds (a size, a compression, a byte count).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kovrel_testing {

// Appends numbers to a byte vector as a little-endian ("II") TIFF stores them.
struct LittleEndian {
    std::vector<std::uint8_t>& bytes;
    void put16(std::uint32_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void put32(std::uint32_t v)
    {
        put16(v & 0xffff);
        put16(v >> 16);
    }
};

// One page of a hand-built TIFF: a directory that claims width x height and a few bytes of data. One sample of
// one bit is min-is-white, one of more bits grey (min-is-black), three RGB.
struct HeaderPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 3;      // 3 RGB, 1 grey or bilevel
    std::uint16_t bits = 8;
    std::uint16_t compression = 1;  // the TIFF code: 1 none, 4 G4, 5 LZW, 7 JPEG, 8 Deflate ...
    std::uint32_t rowsPerStrip = 0;                     // 0: one strip; more strips all point at the data
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(16, 0);  // the strip's bytes
    std::uint32_t declaredBytes = 0;                    // the strip byte count written; 0: the data's size
    std::uint16_t orientation = 1;                      // the TIFF code (1 top left: no field written)
    // Tiles of tileWidth x tileLength instead of strips (0: strips).
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    // Where the strips or tiles point, when given: page sharedData's data (an earlier page; -1 this page's own,
    // then written), each strip or tile at its {start, byte count} in it, as many as the page has (strips without
    // a rowsPerStrip share the rows out evenly); one of no bytes at offset 0.
    int sharedData = -1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> striles;
    // The table of strips or tiles of an earlier page, when given: this page's directory points at that page's
    // arrays of offsets and byte counts (its data and striles are then unused), so that the table is stored once.
    int sharedTable = -1;
};

// The bytes of a little-endian TIFF of these pages.
std::vector<std::uint8_t> headerTiff(const std::vector<HeaderPage>& pages);

// `pages` black-and-white Group 4 pages a pixel wide and `strips` rows high in strips of a row, each with a table of
// its own whose one-byte strips lie a byte apart from every other page's: page p's strip s at 2 x (s x pages + p) of
// the first page's data. Each page's data is in the file's order, and falls between every other page's, so that the
// file's data lies in pages x strips pieces.
std::vector<HeaderPage> interleavedTables(std::uint32_t pages, std::uint32_t strips);

}  // namespace kovrel_testing
