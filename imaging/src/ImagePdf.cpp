// The image-only PDF writer: each page's objects formatted when it is added, the JPEG bytes copied when written.
#include "imaging/ImagePdf.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace kovrel {
namespace imaging {

namespace {

// Builds a PDF of one JPEG per page in memory and streams it out later: begin, addJpeg for the
// pages, end, then write; pages may follow an end, which must then be called again. Adding a page
// formats its objects and counts the JPEG by its stated length, so m_offset and the
// cross-reference entries are known without opening it. write puts each JPEG between its page's
// imageText and pageText, and the bytes written must match those counted.
constexpr std::size_t kXrefEntries = 5003;  // objects 0..5002 of a full document
// Closes an image object after its data.
constexpr char kImageEnd[] = "\r\nendstream\r\nendobj\r\n";
constexpr std::size_t kChunk = std::size_t(1) << 20;

// The first vsnprintf only measures and uses up args, hence the copy for the second. A formatting
// error gives an empty string.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

bool writeAll(std::FILE* file, const void* data, std::size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

}  // namespace

ImagePdf::ImagePdf() = default;

ImagePdf::ImagePdf(Layout layout)
    : m_layout(layout)
{
}

// Each entry is 20 bytes with its line break, the fixed width PDF demands: offset 18 gives
// 0000000018 00000 n. Number -1 means the next object; numbers outside the table and calls before
// begin are ignored.
void ImagePdf::setXref(long number, std::uint64_t offset, char type)
{
    const long index = number == -1 ? static_cast<long>(m_nextObject) : number;
    if (!m_begun || index < 0 || static_cast<std::size_t>(index) >= m_xref.size())
        return;
    const auto value = static_cast<unsigned long>(offset);
    m_xref[static_cast<std::size_t>(index)] =
        type == 'f' ? format("%010lu 65535 f\r\n", value) : format("%010lu 00000 %c\r\n", value, type);
}

void ImagePdf::begin()
{
    m_begun = true;
    m_pages.clear();
    m_tail.clear();
    m_xref.assign(kXrefEntries, std::string());
    setXref(0, 0, 'f');
    m_header = format("%%PDF-1.3\r\n%%%c---%c\r\n", 255, 255);
    m_offset = m_header.size();  // 18
    m_nextObject = 2;            // object 1 is the page tree
}

// Two decimals independent of the process locale.
std::string ImagePdf::decimals(double value) const
{
    // The two ways differ on exact ties: one pixel at 576 dpi is 0.125 points, 0.12 from to_chars
    // but 0.13 from the rounding below.
    if (m_layout.printfDecimals) {
        char text[64];
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
        return std::string(text, r.ptr);
    }
    const long long hundredths = std::llround(value * 100.0);
    return format("%lld.%02lld", hundredths / 100, hundredths % 100);
}

ImagePdf::Added ImagePdf::addJpeg(const Page& page)
{
    // Refusals come before the first change, so a refused page leaves the document, even an ended
    // one, as it was.
    if (!m_begun)
        return Added::NoDocument;
    if (m_pages.size() >= kMaxPages)
        return Added::TooManyPages;
    if (page.xDpi == 0 || page.yDpi == 0)
        return Added::NoResolution;
    if (page.path.size() > kMaxPath)
        return Added::BadPath;
    if (page.length < 0)
        return Added::BadLength;

    Node node;
    node.page = page;
    const bool colour = page.colour;
    // The page takes numbers n to n + 4: image, page, contents, contents length, resources. The
    // first page has 2 to 6.
    const std::uint32_t n = m_nextObject;
    const std::uint32_t k = pageCount();  // the image's resource name /I<k>
    const std::uint64_t w = page.width;
    const std::uint64_t h = page.height;
    node.imageText = format("\r\n%u 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent 8"
                            "/ColorSpace/%s/Width %u/Height %u/Length %" PRId64 ">>\r\nstream\r\n",
                            n, colour ? "DeviceRGB" : "DeviceGray", page.width, page.height, page.length);
    // A pixel is 72 / dpi points: 2480 pixels at 300 dpi scale the image to 595.20, while the
    // MediaBox below divides in whole numbers and gets 595.
    const std::string body = "q\r\n " + decimals(w * 72.0 / page.xDpi) + " 0 0 " + decimals(h * 72.0 / page.yDpi) +
                             " 0 0 cm \r\n/I" + std::to_string(k) + " Do\r\nQ\r\n";
    std::uint64_t starts[4];
    // This text follows the JPEG data, so it closes the image object first; starts keeps where the
    // other four objects begin in it.
    node.pageText = kImageEnd;
    starts[0] = node.pageText.size();
    node.pageText += format("%u 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %" PRIu64 " %" PRIu64
                            "]/Contents %u 0 R/Resources %u 0 R>>\r\nendobj\r\n",
                            n + 1, w * 72 / page.xDpi, h * 72 / page.yDpi, n + 2, n + 4);
    starts[1] = node.pageText.size();
    node.pageText += format("%u 0 obj\r\n<</Length %u 0 R>>stream\r\n", n + 2, n + 3) + body +
                     "endstream\r\nendobj\r\n";
    starts[2] = node.pageText.size();
    node.pageText += format("%u 0 obj\r\n%zu\r\nendobj\r\n", n + 3, body.size());
    starts[3] = node.pageText.size();
    node.pageText += format("%u 0 obj\r\n<</ProcSet[/PDF/%s]/XObject<</I%u %u 0 R>>>>\r\nendobj\r\n", n + 4,
                            colour ? "ImageC" : "ImageB", k, n);

    // An earlier end counted its tail in m_offset and gave number n to its catalog: the tail goes
    // before offsets are taken, and that entry is overwritten next.
    dropTail();
    // imageText opens with a 2-byte line break; the layout decides whether the entry points at it
    // or at the number behind it, 18 or 20 for the first page.
    setXref(n, m_offset + (m_layout.imageEntryAfterBreak ? 2 : 0), 'n');
    const std::uint64_t pageTextStart =
        m_offset + node.imageText.size() + static_cast<std::uint64_t>(page.length);
    for (std::uint32_t i = 0; i < 4; ++i)
        setXref(n + 1 + i, pageTextStart + starts[i], 'n');
    m_offset = pageTextStart + node.pageText.size();
    m_nextObject = n + 5;
    m_pages.push_back(std::move(node));
    return Added::Ok;
}

// Forgets an ended document's tail, so that pages or a new end can follow.
void ImagePdf::dropTail()
{
    m_offset -= m_tail.size();
    m_tail.clear();
}

bool ImagePdf::end()
{
    if (!m_begun)
        return false;
    dropTail();
    if (m_pages.empty())
        return false;
    // m_nextObject is not advanced, so a page added later takes over the catalog's number. With
    // one page the catalog is 7.
    const std::uint32_t catalog = m_nextObject;
    std::string tail;
    setXref(catalog, m_offset, 'n');
    tail = format("%u 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n", catalog);
    std::string kids;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        kids += std::to_string(2 + 5 * i + 1) + " 0 R ";
    if (kids.size() > 1 && kids.back() == ' ')
        kids.pop_back();
    // Object 1 lies behind the catalog, so its offset is known only now. It must be set before the
    // loop below copies the entries from 0 to the catalog.
    setXref(1, m_offset + tail.size(), 'n');
    tail += "1 0 obj\r\n<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(m_pages.size()) +
            ">>\r\nendobj\r\n";
    const std::uint64_t xrefStart = m_offset + tail.size();
    tail += format("xref\r\n0 %u\r\n", catalog + 1);
    for (std::uint32_t i = 0; i <= catalog; ++i)
        tail += m_xref[i];
    tail += format("trailer\r\n<</Root %u 0 R /Size %u>>\r\n", catalog, catalog + 1);
    tail += format("startxref\r\n%" PRIu64 "\r\n%%%%EOF\r\n", xrefStart);
    m_tail = tail;
    m_offset += m_tail.size();
    return true;
}

ImagePdf::Written ImagePdf::write(std::FILE* file) const
{
    if (!m_begun || m_tail.empty())
        return Written::NotEnded;
    if (!writeAll(file, m_header.data(), m_header.size()))
        return Written::Header;
    std::unique_ptr<char[]> chunk;
    for (const Node& node : m_pages) {
        if (!writeAll(file, node.imageText.data(), node.imageText.size()))
            return Written::ImageText;
        // The offsets were counted with the length given when the page was added.
        std::FILE* jpeg = std::fopen(node.page.path.c_str(), "rbe");
        struct stat info {};
        // A file whose size has changed would shift all later objects away from their entries, so
        // it is refused like a missing one.
        if (jpeg == nullptr || fstat(fileno(jpeg), &info) != 0 || info.st_size != node.page.length) {
            if (jpeg != nullptr)
                std::fclose(jpeg);
            return Written::JpegMissing;
        }
        if (chunk == nullptr)
            chunk.reset(new (std::nothrow) char[kChunk]);
        if (chunk == nullptr) {
            std::fclose(jpeg);
            return Written::JpegMemory;
        }
        Written copied = Written::Ok;
        // A JPEG of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB. A short read is an error; it ends
        // the loop through copied, so the file is still closed before returning.
        for (std::uint64_t left = static_cast<std::uint64_t>(node.page.length); left > 0 && copied == Written::Ok;) {
            const std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
            if (std::fread(chunk.get(), 1, want, jpeg) != want)
                copied = Written::JpegRead;
            else if (!writeAll(file, chunk.get(), want))
                copied = Written::JpegWrite;
            left -= want;
        }
        std::fclose(jpeg);
        if (copied != Written::Ok)
            return copied;
        if (!writeAll(file, node.pageText.data(), node.pageText.size()))
            return Written::PageText;
    }
    if (!writeAll(file, m_tail.data(), m_tail.size()))
        return Written::Tail;
    return Written::Ok;
}

}  // namespace imaging
}  // namespace kovrel
