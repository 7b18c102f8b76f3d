// A reader of the printer command stream, written from its description
// independently of the filter's own writers: splits the stream into PJL,
// framed commands (platforms C and Z) or records (platform M), checks every
// checksum and length, and gathers each page's settings and JBIG data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace driver_test {

enum class ItemKind {
    Zeros,      // 00 00
    Uel,        // ESC "%-12345X"
    UelC,       // ESC 0xFF "-12345X"
    PjlLine,    // "@PJL ..." up to its line end
    Text,       // "versions=3.1.2.1", "JZJZ", a bare "\r\n"
    Frame,      // 0x0B framed command
    JbigData,   // coded image bytes
    Record,     // platform M record header (with its parameter records)
};

struct Item {
    ItemKind kind;
    size_t offset = 0;
    std::vector<uint8_t> bytes;
    uint8_t code = 0;       // Frame: command code
    uint32_t type = 0;      // Record: cmdType
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// One platform-Z band: its command values and coded data.
struct Band {
    uint32_t width = 0;  // pixels, as sent
    uint32_t lines = 0;
    uint32_t l0 = 0;
    uint8_t mx = 0, my = 0, order = 0, options = 0;
    uint32_t compDataSize = 0, compDataSizePadded = 0, posHorz = 0, posVert = 0, plane = 0, bitSlicePane = 0;
    std::vector<uint8_t> data;
};

struct Page {
    // Platforms C and Z: page specification.
    uint8_t paperSize = 0, mediaType = 0, resolutionX = 0, resolutionY = 0, tray = 0, feedByte = 0;
    uint16_t copies = 0, marginX = 0, marginY = 0, pageNum = 0;
    std::vector<uint16_t> customPaper;  // 4 values when the command was sent
    bool hostUse = false;
    // Raster image command.
    uint8_t colorPlane = 0, depthPackingCompression = 0;
    uint16_t wholeW = 0, wholeH = 0, rasterW = 0, rasterH = 0;
    uint32_t compressedBytes = 0;
    std::vector<uint8_t> jbig;  // platforms C and M
    std::vector<Band> bands;    // platform Z
    int coverageC = -1;
    std::vector<uint8_t> coverageZ;
    int imageChecksum = -1;
    bool formFeed = false;
    bool machineDuplexAfter = false;
    // Platform M.
    std::vector<std::pair<uint16_t, uint32_t>> params;  // start-of-page parameters in order
    uint8_t dl = 0, d = 0, p = 0;
    uint32_t xd = 0, yd = 0, l0 = 0;
    uint8_t mx = 0, my = 0, order = 0, options = 0;
    std::vector<uint32_t> dataRecordLengths;  // cmdLen of each type-5 record
    bool jbigEnd = false;
    bool pageEnd = false;
    uint32_t param(uint16_t code) const;
};

struct ParsedStream {
    std::vector<Item> items;
    std::vector<Page> pages;
    std::vector<std::string> pjl;  // PJL lines in order
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
    // The sequence of frame codes / record types with a few markers, for
    // comparing command order: e.g. "12 13 0C 18".
    std::string frame_codes() const;
    std::string record_types() const;
    // Index of the first item of a kind/code at or after `from`; -1 if none.
    int find_frame(uint8_t code, size_t from = 0) const;
    int find_record(uint32_t type, size_t from = 0) const;
};

// Parses a platform C or Z stream (platform 1 or 2) or a platform M stream
// (platform 3).
ParsedStream parse_stream(const std::vector<uint8_t>& data, int platform);

// The 8-bit sum of a byte range (all bytes of a framed command give 0).
uint8_t byte_sum(const uint8_t* p, size_t n);

}  // namespace driver_test
