// BMP page files read at the size they are shown: rows read a few at a time through the shared reader and
// averaged into the shown pixels as they come.
#include "Image/ScaledBmp.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/BmpFile.h"
#include "imaging/BmpFile.h"

namespace {

// Bytes of page rows read in one turn, at most (one row at least): a shown row over a tall span of the page
// adds its rows up in turns, and a region over a wide span of it is read in bands of shown columns, so that
// the buffers stay small whatever the page's shape and the scale.
constexpr int64_t kTurnBytes = int64_t(4) << 20;
constexpr int64_t kMostRowsPerTurn = 64;

// A page file as read here.
struct Page {
    int64_t width = 0;
    int64_t height = 0;
    int bitCount = 0;
    int64_t stride = 0;   // bytes from one stored row to the next
    uint64_t pixels = 0;  // offset of the first stored row (the page's bottom row)
    std::vector<QRgb> palette;
};

// Opens path and checks its header (the page routines' rules: rows of biSizeImage / biHeight bytes that
// hold the pixels, the palette directly after the headers and the rows after it, all within the file).
bool openPage(kovrel::bmp::FileReader& src, const QString& path, Page& page)
{
    if (src.open(QFile::encodeName(path).toStdString()) != kovrel::bmp::FileReader::Opened::Ok)
        return false;
    const kovrel::bmp::Header& h = src.header();
    if (h.width <= 0 || h.height <= 0 || h.compression != 0)
        return false;
    if (h.bitCount != 1 && h.bitCount != 8 && h.bitCount != 24)
        return false;
    page.width = h.width;
    page.height = h.height;
    page.bitCount = h.bitCount;
    page.stride = static_cast<int64_t>(h.imageSize / static_cast<uint32_t>(h.height));
    if (page.stride < bmpExaminedRowBytes(h.bitCount, h.width))
        return false;
    const int paletteBytes = bmpPaletteBytes(h.bitCount);
    // The layout the programs write; a file laid out otherwise is left to other readers.
    if (h.headerSize != kovrel::bmp::InfoHeaderSize || h.pixelOffset != uint32_t(kBmpHeaderBytes + paletteBytes))
        return false;
    if (src.size() < kBmpHeaderBytes + paletteBytes + static_cast<int64_t>(h.imageSize))
        return false;
    page.pixels = static_cast<uint64_t>(kBmpHeaderBytes + paletteBytes);
    std::vector<uint8_t> entries(static_cast<size_t>(paletteBytes));
    if (!entries.empty() && !src.readAt(entries.data(), entries.size(), kBmpHeaderBytes))
        return false;
    for (size_t i = 0; i + 3 < entries.size(); i += 4)
        page.palette.push_back(qRgb(entries[i + 2], entries[i + 1], entries[i]));
    return true;
}

// The page pixels [first, last) under shown pixel i of n, of a page side of m pixels: at least one.
void spanOf(int64_t i, int64_t n, int64_t m, int64_t& first, int64_t& last)
{
    first = i * m / n;
    last = std::max(first + 1, (i + 1) * m / n);
}

// The bytes of page columns [first, end) in a stored row: the first and how many.
void bytesOf(const Page& page, int64_t first, int64_t end, int64_t& from, int64_t& bytes)
{
    if (page.bitCount == 1) {
        from = first / 8;
        bytes = (end + 7) / 8 - from;
    } else {
        const int64_t each = page.bitCount / 8;
        from = first * each;
        bytes = (end - first) * each;
    }
}

// One band of shown columns: each one's span of page columns, and its colour sums over the page rows added.
class Band {
public:
    // spans holds the first and last page column of each shown column, in pairs.
    Band(const Page& page, const int64_t* spans, int columns)
        : m_page(page)
        , m_spans(spans)
        , m_columns(columns)
        , m_sums(static_cast<size_t>(3 * columns))
    {
        bytesOf(page, spans[0], spans[2 * columns - 1], m_from, m_bytes);
    }

    int64_t from() const { return m_from; }
    int64_t bytes() const { return m_bytes; }
    int columns() const { return m_columns; }
    void clear() { std::fill(m_sums.begin(), m_sums.end(), 0u); }

    // Adds one page row as read (bytes() bytes from from()).
    void add(const uint8_t* row)
    {
        uint64_t* sum = m_sums.data();
        for (int x = 0; x < m_columns; ++x, sum += 3) {
            for (int64_t c = m_spans[2 * x]; c < m_spans[2 * x + 1]; ++c) {
                const QRgb colour = pixel(row, c);
                sum[0] += static_cast<uint64_t>(qRed(colour));
                sum[1] += static_cast<uint64_t>(qGreen(colour));
                sum[2] += static_cast<uint64_t>(qBlue(colour));
            }
        }
    }

    // Shown column x's average colour over `rows` page rows.
    QRgb average(int x, int64_t rows) const
    {
        const uint64_t* sum = m_sums.data() + 3 * x;
        const auto n = static_cast<uint64_t>((m_spans[2 * x + 1] - m_spans[2 * x]) * rows);
        return qRgb(static_cast<int>((sum[0] + n / 2) / n), static_cast<int>((sum[1] + n / 2) / n),
                    static_cast<int>((sum[2] + n / 2) / n));
    }

private:
    // The colour of page column c in a row read from m_from; through the palette at 1 and 8 bits (black
    // past its end).
    QRgb pixel(const uint8_t* row, int64_t c) const
    {
        if (m_page.bitCount == 24) {
            const uint8_t* p = row + 3 * c - m_from;
            return qRgb(p[2], p[1], p[0]);
        }
        const size_t index = m_page.bitCount == 8 ? row[c - m_from] : (row[c / 8 - m_from] >> (7 - c % 8)) & 1u;
        return index < m_page.palette.size() ? m_page.palette[index] : qRgb(0, 0, 0);
    }

    const Page& m_page;
    const int64_t* m_spans;
    int m_columns;
    int64_t m_from = 0;
    int64_t m_bytes = 0;
    std::vector<uint64_t> m_sums;
};

// Adds page rows [first, last) (row 0 at the top) to the band, in turns of at most kTurnBytes.
bool addRows(const kovrel::bmp::FileReader& src, const Page& page, int64_t first, int64_t last, Band& band,
             std::vector<uint8_t>& buffer)
{
    const int64_t bytes = band.bytes();
    const int64_t perTurn = std::max<int64_t>(1, std::min(kMostRowsPerTurn, kTurnBytes / bytes));
    // The reader passes over the rest of each row through a scratch buffer of that size; rows much wider
    // than the band are read one by one instead.
    const bool wholeTurns = page.stride - bytes <= kTurnBytes;
    for (int64_t top = first; top < last; top += perTurn) {
        const int64_t count = std::min(perTurn, last - top);
        buffer.resize(static_cast<size_t>(count * bytes));
        // Stored rows run bottom up: the turn's lowest row is stored first.
        const int64_t lowest = page.height - (top + count);
        const uint64_t offset = page.pixels + static_cast<uint64_t>(lowest * page.stride + band.from());
        bool read = true;
        if (wholeTurns) {
            read = src.readRows(offset, static_cast<uint64_t>(page.stride), static_cast<uint64_t>(count),
                                static_cast<size_t>(bytes), [&](uint64_t i) { return buffer.data() + i * bytes; });
        }
        for (int64_t i = 0; read && !wholeTurns && i < count; ++i)
            read = src.readAt(buffer.data() + i * bytes, static_cast<size_t>(bytes),
                              offset + static_cast<uint64_t>(i * page.stride));
        if (!read)
            return false;
        for (int64_t i = 0; i < count; ++i)
            band.add(buffer.data() + i * bytes);
    }
    return true;
}

// Shows the band of shown columns [left, left + band's columns) of every row of out.
bool showBand(const kovrel::bmp::FileReader& src, const Page& page, const QRect& region, const QSize& size, int left,
              Band& band, QImage& out)
{
    std::vector<uint8_t> buffer;
    int64_t lastFirst = -1;
    int64_t lastEnd = -1;
    const int columns = band.columns();
    for (int y = 0; y < region.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y)) + left;
        int64_t first = 0;
        int64_t end = 0;
        spanOf(region.top() + y, size.height(), page.height, first, end);
        // An enlarged page gives several shown rows of the same page rows.
        if (first == lastFirst && end == lastEnd) {
            std::memcpy(line, reinterpret_cast<const QRgb*>(out.constScanLine(y - 1)) + left,
                        sizeof(QRgb) * static_cast<size_t>(columns));
            continue;
        }
        band.clear();
        if (!addRows(src, page, first, end, band, buffer))
            return false;
        for (int x = 0; x < columns; ++x)
            line[x] = band.average(x, end - first);
        lastFirst = first;
        lastEnd = end;
    }
    return true;
}

}  // namespace

QSize scaledBmpSize(const QString& path)
{
    kovrel::bmp::FileReader src;
    Page page;
    if (!openPage(src, path, page))
        return QSize();
    return QSize(static_cast<int>(page.width), static_cast<int>(page.height));
}

QImage readBmpScaled(const QString& path, const QSize& size, const QRect& region)
{
    if (region.isEmpty() || !QRect(QPoint(0, 0), size).contains(region))
        return QImage();
    kovrel::bmp::FileReader src;
    Page page;
    if (!openPage(src, path, page))
        return QImage();
    QImage out(region.size(), QImage::Format_RGB32);
    if (out.isNull())
        return QImage();

    // Each shown column's span of page columns; bands of them whose page bytes fit a turn (one at least).
    std::vector<int64_t> spans(2 * static_cast<size_t>(region.width()));
    for (int x = 0; x < region.width(); ++x)
        spanOf(region.left() + x, size.width(), page.width, spans[2 * x], spans[2 * x + 1]);
    for (int left = 0; left < region.width();) {
        int right = left + 1;
        int64_t from = 0;
        int64_t bytes = 0;
        while (right < region.width()) {
            bytesOf(page, spans[2 * left], spans[2 * right + 1], from, bytes);
            if (bytes > kTurnBytes)
                break;
            ++right;
        }
        Band band(page, spans.data() + 2 * left, right - left);
        if (!showBand(src, page, region, size, left, band, out))
            return QImage();
        left = right;
    }
    return out;
}
