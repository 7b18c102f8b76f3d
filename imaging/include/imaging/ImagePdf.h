// The image-only PDF writer of every program: a PDF 1.3 file in which each page shows one JPEG image, embedded
// unchanged as a DCTDecode image and scaled to fill the page (pixels x 72 / dpi points).
//
// Takes pages as JPEG paths with their byte count, pixel size, resolution and colour; gives the document's size
// and, when written, the file. The JPEG files are not read while pages are added: only their recorded length is
// counted, and their bytes are copied into the output by write(), which fails when a file no longer has that
// length. Objects of a document of P pages: 1 the page tree; for page i (from 0) 2+5i image, 3+5i page,
// 4+5i content stream, 5+5i its length, 6+5i resources; 2+5P the catalog.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kovrel {
namespace imaging {

class ImagePdf {
public:
    // What the two programs' files differ in.
    struct Layout {
        // The image object's cross-reference entry points past the CR LF that opens its text (the scanner
        // application's files), or at that CR LF (the scan receiver's files).
        bool imageEntryAfterBreak = true;
        // The content stream's scale factors with two decimals as printf's "%.2f" rounds them in the C locale,
        // or the hundredths rounded half away from zero (the scan receiver's files).
        bool printfDecimals = true;
    };

    static constexpr std::uint32_t kMaxPages = 1000;
    static constexpr std::size_t kMaxPath = 4095;  // bytes of a JPEG path

    struct Page {
        std::string path;         // the JPEG file
        std::int64_t length = 0;  // its bytes, written as the image's /Length
        std::uint32_t width = 0;  // pixels
        std::uint32_t height = 0;
        std::uint32_t xDpi = 0;
        std::uint32_t yDpi = 0;
        bool colour = false;      // DeviceRGB and ImageC, else DeviceGray and ImageB
    };

    enum class Added { Ok, NoDocument, TooManyPages, NoResolution, BadPath, BadLength };
    // The step at which writing stopped.
    enum class Written { Ok, NotEnded, Header, ImageText, JpegMissing, JpegMemory, JpegRead, JpegWrite, PageText, Tail };

    // The scanner application's layout.
    ImagePdf();
    explicit ImagePdf(Layout layout);

    // Starts a new, empty document (one begun before is dropped).
    void begin();
    bool begun() const { return m_begun; }
    // Appends a page; nothing changes unless Ok. A JPEG path is at most kMaxPath bytes, a length not
    // negative, both resolutions above 0.
    Added addJpeg(const Page& page);
    // Writes catalog, page tree, cross-reference section and trailer (again after more pages); false without a
    // document or without pages.
    bool end();
    // Writes the ended document to file; the bytes written equal size().
    Written write(std::FILE* file) const;

    std::uint32_t pageCount() const { return static_cast<std::uint32_t>(m_pages.size()); }
    // Bytes of the file the document describes so far.
    std::uint64_t size() const { return m_offset; }
    // Sets the cross-reference entry of object number (-1: the next object) to offset and type: "f" entries
    // read "%010lu 65535 f", any other type "%010lu 00000 <type>", each ending in CR LF.
    void setXref(long number, std::uint64_t offset, char type);

private:
    struct Node {
        Page page;
        std::string imageText;  // the image object up to "stream\r\n"
        std::string pageText;   // the image object's end, the page, content, length and resources objects
    };

    void dropTail();
    std::string decimals(double value) const;

    Layout m_layout;
    bool m_begun = false;
    std::string m_header;
    std::string m_tail;
    std::vector<std::string> m_xref;
    std::vector<Node> m_pages;
    std::uint32_t m_nextObject = 0;
    std::uint64_t m_offset = 0;
};

}  // namespace imaging
}  // namespace kovrel
