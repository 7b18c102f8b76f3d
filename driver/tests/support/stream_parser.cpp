// A reader of the printer command stream, independent of the filter's writers.
#include "stream_parser.h"

#include <cstdio>
#include <cstring>

namespace driver_test {

namespace {

// Takes a printer command stream apart into items, pages and error texts. parse_stream() picks
// parse_m() for platform 3 and parse_cz() for the others; both walk the bytes from the front, try
// text_piece() first and then read their own binary framing, big-endian records or little-endian
// frames. Page data goes to the page started last. An error that leaves the next position unknown
// ends the walk, other errors are only noted, and what was read before stays in the result.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The length test comes first, so a piece cut off by the end of the data does not match and
// nothing is read beyond it.
bool starts(const std::vector<uint8_t>& d, size_t at, const char* text, size_t n) {
    return at + n <= d.size() && std::memcmp(d.data() + at, text, n) == 0;
}

std::string hex(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%02X", v);
    return b;
}

// Recognises the text pieces both dialects share; returns their length.
size_t text_piece(const std::vector<uint8_t>& d, size_t p, ItemKind* kind) {
    if (starts(d, p, "\x1B%-12345X", 9)) {
        *kind = ItemKind::Uel;
        return 9;
    }
    // Differs from the sequence above only in its second byte, 0xFF in place of the percent sign.
    if (starts(d, p, "\x1B\xFF-12345X", 9)) {
        *kind = ItemKind::UelC;
        return 9;
    }
    if (starts(d, p, "@PJL", 4)) {
        size_t e = p;
        while (e < d.size() && d[e] != '\n') ++e;
        *kind = ItemKind::PjlLine;
        // The line feed counts as part of the line; a last line without one runs to the end of the
        // data.
        return e < d.size() ? e - p + 1 : e - p;
    }
    if (starts(d, p, "versions=3.1.2.1", 16)) {
        *kind = ItemKind::Text;
        return 16;
    }
    if (starts(d, p, "JZJZ", 4)) {
        *kind = ItemKind::Text;
        return 4;
    }
    if (starts(d, p, "\r\n", 2)) {
        *kind = ItemKind::Text;
        return 2;
    }
    // Zero tells the caller to read binary data at this position.
    return 0;
}

// The page start frame (0x12) of platforms C and Z: a new page.
void read_cz_page_start(const uint8_t* f, ParsedStream& s, Page** page) {
    // Growing the vector may move all pages in memory, so the caller's pointer is set anew here
    // and an older one must not be used.
    s.pages.emplace_back();
    *page = &s.pages.back();
    Page* pg = *page;
    pg->paperSize = f[3];
    pg->mediaType = f[4];
    pg->resolutionX = f[5];
    pg->resolutionY = f[6];
    pg->tray = f[7];
    pg->feedByte = f[8];
    pg->copies = le16(f + 9);
    pg->marginX = le16(f + 11);
    pg->marginY = le16(f + 13);
    pg->pageNum = le16(f + 15);
}

// The image frame (0x0C) and the JBIG data after it at *p. False when the
// data is cut short.
bool read_cz_image(const std::vector<uint8_t>& d, const uint8_t* f, size_t* p, Page* page, ParsedStream& s) {
    page->colorPlane = f[3];
    page->depthPackingCompression = f[4];
    page->wholeW = le16(f + 5);
    page->wholeH = le16(f + 7);
    page->rasterW = le16(f + 9);
    page->rasterH = le16(f + 11);
    page->compressedBytes = le32(f + 13);
    // An image frame may announce no data; its sizes are kept and no data item is added.
    if (page->compressedBytes == 0) return true;
    if (*p + page->compressedBytes > d.size()) {
        s.errors.push_back("image data cut short at " + std::to_string(*p));
        return false;
    }
    // A second image frame on the same page replaces this data, whereas band frames add up in
    // page->bands.
    page->jbig.assign(d.begin() + *p, d.begin() + *p + page->compressedBytes);
    s.items.push_back({ItemKind::JbigData, *p, page->jbig, 0, 0});
    *p += page->compressedBytes;
    return true;
}

// A band image frame (0x1A of 0x30 bytes) and its data after it at *p.
// False when the data is cut short.
bool read_cz_band(const std::vector<uint8_t>& d, const uint8_t* f, size_t* p, Page* page, ParsedStream& s) {
    Band b;
    // These four bytes must be 0, 0, 1, 0. Other values are noted, but the band is still read, as
    // its length does not depend on them.
    if (f[3] != 0 || f[4] != 0 || f[5] != 1 || f[6] != 0) s.errors.push_back("band image header Dl/D/P");
    b.width = le32(f + 7);
    b.lines = le32(f + 11);
    b.l0 = le32(f + 15);
    b.mx = f[19];
    b.my = f[20];
    b.order = f[21];
    b.options = f[22];
    b.compDataSize = le32(f + 23);
    b.compDataSizePadded = le32(f + 27);
    b.posHorz = le32(f + 31);
    b.posVert = le32(f + 35);
    b.plane = le32(f + 39);
    b.bitSlicePane = le32(f + 43);
    // Only compDataSize bytes are taken, not the padded size; zero bytes behind them are left to
    // parse_cz(), which reads them in pairs.
    if (*p + b.compDataSize > d.size()) {
        s.errors.push_back("band data cut short at " + std::to_string(*p));
        return false;
    }
    b.data.assign(d.begin() + *p, d.begin() + *p + b.compDataSize);
    s.items.push_back({ItemKind::JbigData, *p, b.data, 0, 0});
    *p += b.compDataSize;
    // The band is moved away last, because the item and the step of *p above still need its data
    // and size.
    page->bands.push_back(std::move(b));
    return true;
}

// What a frame of `len` bytes at f says about the current page (data
// frames take their data from *p on). False when the data is cut short.
bool read_cz_page_frame(const std::vector<uint8_t>& d, const uint8_t* f, size_t len, size_t* p, Page* page,
                        ParsedStream& s) {
    // Code and length must both match: 0x1A is a band at 0x30 bytes but an image checksum at 6.
    // Any other combination leaves the page as it is and returns true; parse_cz() has already
    // listed the frame in items.
    const uint8_t code = f[2];
    if (code == 0x13 && len == 12) {
        page->customPaper = {le16(f + 3), le16(f + 5), le16(f + 7), le16(f + 9)};
    } else if (code == 0x32 && len == 4) {
        page->hostUse = true;
    } else if (code == 0x19 && len == 7) {
        page->coverageZ = {f[3], f[4], f[5]};
    } else if (code == 0x0C && len == 18) {
        return read_cz_image(d, f, p, page, s);
    } else if (code == 0x1A && len == 0x30) {
        return read_cz_band(d, f, p, page, s);
    } else if (code == 0x1A && len == 6) {
        page->imageChecksum = le16(f + 3);
    } else if (code == 0x1E && len == 6) {
        page->coverageC = le16(f + 3);
    } else if (code == 0x18 && len == 4) {
        page->formFeed = true;
    } else if (code == 0x40 && len == 4) {
        page->machineDuplexAfter = true;
    }
    return true;
}

// Each round takes one piece at p: text, a pair of zeros, or a frame made of 0x0B, its length, its
// code and the rest. Data behind an image or band frame is consumed in the same round, so it is
// never mistaken for commands.
void parse_cz(const std::vector<uint8_t>& d, ParsedStream& s) {
    Page* page = nullptr;
    size_t p = 0;
    while (p < d.size()) {
        Item item{ItemKind::Zeros, p, {}, 0, 0};
        ItemKind kind;
        if (const size_t n = text_piece(d, p, &kind)) {
            item.kind = kind;
            item.bytes.assign(d.begin() + p, d.begin() + p + n);
            if (kind == ItemKind::PjlLine) s.pjl.push_back(item.text());
            s.items.push_back(item);
            p += n;
            continue;
        }
        // Zeros count in pairs: four make two items, while a fifth before another byte is an error
        // at its own offset and ends the walk.
        if (d[p] == 0x00) {
            if (p + 1 >= d.size() || d[p + 1] != 0x00) {
                s.errors.push_back("lone zero byte at " + std::to_string(p));
                return;
            }
            item.bytes = {0, 0};
            s.items.push_back(item);
            p += 2;
            continue;
        }
        if (d[p] != 0x0B || p + 3 > d.size()) {
            s.errors.push_back("unexpected byte " + hex(d[p]) + " at " + std::to_string(p));
            return;
        }
        const size_t len = d[p + 1];
        // The length byte counts the whole frame, from 0x0B to its last byte, so 4 is the least
        // that is accepted.
        if (len < 4 || p + len > d.size()) {
            s.errors.push_back("bad frame length at " + std::to_string(p));
            return;
        }
        const uint8_t* f = d.data() + p;
        // All bytes of a frame must add up to 0 modulo 256: 0B 04 32 sum to 0x41, so the fourth
        // byte has to be 0xBF. A frame with a wrong sum is noted and still read.
        if (byte_sum(f, len) != 0) s.errors.push_back("bad checksum of frame " + hex(f[2]) + " at " + std::to_string(p));
        item.kind = ItemKind::Frame;
        item.code = f[2];
        item.bytes.assign(f, f + len);
        s.items.push_back(item);
        // p moves behind the frame before the page readers run, since they take image data from
        // there and move p on themselves.
        p += len;

        if (f[2] == 0x12 && len == 18)
            read_cz_page_start(f, s, &page);
        else if (page && !read_cz_page_frame(d, f, len, &p, page, s))
            return;
        // Frames before the first page start are job-level commands.
    }
}

// Each record starts with a 16-byte header whose first field is the length of the whole record, so
// p moves on by that length whatever the body holds. PJL lines become items here but, unlike in
// parse_cz(), are not added to s.pjl.
void parse_m(const std::vector<uint8_t>& d, ParsedStream& s) {
    Page* page = nullptr;
    size_t p = 0;
    while (p < d.size()) {
        ItemKind kind;
        if (const size_t n = text_piece(d, p, &kind)) {
            Item item{kind, p, std::vector<uint8_t>(d.begin() + p, d.begin() + p + n), 0, 0};
            s.items.push_back(item);
            p += n;
            continue;
        }
        if (p + 16 > d.size()) {
            s.errors.push_back("record header cut short at " + std::to_string(p));
            return;
        }
        const uint8_t* h = d.data() + p;
        const uint32_t cmdLen = be32(h);
        const uint32_t type = be32(h + 4);
        const uint32_t count = be32(h + 8);
        const uint16_t paramLen = be16(h + 12);
        if (h[14] != 0x5A || h[15] != 0x5A) {
            s.errors.push_back("missing record signature at " + std::to_string(p));
            return;
        }
        // A length below 16 cannot hold the header, and a length of 0 would keep p in place
        // forever.
        if (cmdLen < 16 || p + cmdLen > d.size()) {
            s.errors.push_back("bad record length at " + std::to_string(p));
            return;
        }
        // Parameters take 12 bytes each, so a count of 3 needs a parameter length of 36.
        if (paramLen != count * 12) s.errors.push_back("parameter length mismatch at " + std::to_string(p));
        Item item{ItemKind::Record, p, std::vector<uint8_t>(h, h + cmdLen), 0, type};
        s.items.push_back(item);
        std::vector<std::pair<uint16_t, uint32_t>> params;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* r = h + 16 + i * 12;
            // The count comes from the stream and is checked against the record before each read:
            // 40 bytes hold two parameters, 16 + 2 x 12, and a third ends the loop.
            if (16 + (i + 1) * 12 > cmdLen) {
                s.errors.push_back("parameters beyond the record at " + std::to_string(p));
                break;
            }
            // A parameter is the number 12, a 16-bit code, the bytes 1 and 0, and a 32-bit value.
            // Wrong fixed bytes are noted, but code and value are still kept.
            if (be32(r) != 12 || r[6] != 1 || r[7] != 0) s.errors.push_back("bad parameter record at " + std::to_string(p));
            params.emplace_back(be16(r + 4), be32(r + 8));
        }
        switch (type) {
        case 2:
            s.pages.emplace_back();
            page = &s.pages.back();
            // Only a start-of-page record hands its parameters on; those of other types are
            // checked and then dropped.
            page->params = params;
            if (cmdLen != 16 + count * 12) s.errors.push_back("start-of-page length");
            break;
        case 4:
            // The exact length of 36 covers the reads below, which go up to h[35].
            if (!page || cmdLen != 36) {
                s.errors.push_back("JBIG parameter record out of place at " + std::to_string(p));
                break;
            }
            page->dl = h[16];
            page->d = h[17];
            page->p = h[18];
            page->xd = be32(h + 20);
            page->yd = be32(h + 24);
            page->l0 = be32(h + 28);
            page->mx = h[32];
            page->my = h[33];
            page->order = h[34];
            page->options = h[35];
            break;
        case 5:
            if (!page) {
                s.errors.push_back("JBIG data outside a page at " + std::to_string(p));
                break;
            }
            // The image may be spread over several records. Their contents are joined in order,
            // while the lengths kept here include the 16 header bytes.
            page->dataRecordLengths.push_back(cmdLen);
            page->jbig.insert(page->jbig.end(), h + 16, h + cmdLen);
            break;
        case 6:
            if (page) page->jbigEnd = true;
            break;
        case 3:
            if (page) page->pageEnd = true;
            break;
        // Other types are accepted and show up only in items.
        default:
            break;
        }
        p += cmdLen;
    }
}

}  // namespace

uint8_t byte_sum(const uint8_t* p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

uint32_t Page::param(uint16_t code) const {
    for (const auto& pr : params)
        if (pr.first == code) return pr.second;
    // This value marks a missing parameter and cannot be told from one that really holds it. With
    // duplicates the first one counts.
    return 0xFFFFFFFFu;
}

// Gives two-digit hex codes in stream order with single spaces, such as "12 0C 18", so that a test
// can compare the whole sequence at once.
std::string ParsedStream::frame_codes() const {
    std::string out;
    for (const Item& i : items) {
        if (i.kind != ItemKind::Frame) continue;
        if (!out.empty()) out += ' ';
        out += hex(i.code);
    }
    return out;
}

// Here the types are decimal, such as "2 4 5 6 3".
std::string ParsedStream::record_types() const {
    std::string out;
    for (const Item& i : items) {
        if (i.kind != ItemKind::Record) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(i.type);
    }
    return out;
}

// The result is an index into items, not a count of frames. The search includes `from`, so pass
// the last result plus 1 to find the next one.
int ParsedStream::find_frame(uint8_t code, size_t from) const {
    for (size_t i = from; i < items.size(); ++i)
        if (items[i].kind == ItemKind::Frame && items[i].code == code) return static_cast<int>(i);
    return -1;
}

int ParsedStream::find_record(uint32_t type, size_t from) const {
    for (size_t i = from; i < items.size(); ++i)
        if (items[i].kind == ItemKind::Record && items[i].type == type) return static_cast<int>(i);
    return -1;
}

// Nothing is thrown for a malformed stream; the caller has to look at the errors in the result.
ParsedStream parse_stream(const std::vector<uint8_t>& data, int platform) {
    ParsedStream s;
    if (platform == 3)
        parse_m(data, s);
    else
        parse_cz(data, s);
    return s;
}

}  // namespace driver_test
