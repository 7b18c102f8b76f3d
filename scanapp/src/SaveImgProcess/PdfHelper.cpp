// Image-only PDF writer: one JPEG per page, embedded unchanged, scaled to fill the page.
#include "SaveImgProcess/PdfHelper.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Util/ImageFiles.h"
#include "Util/Logger.h"

namespace {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kTailSize = 110316;
constexpr std::size_t kXrefEntries = 5003;  // objects 0..5002 of a full document
constexpr std::size_t kXrefSize = 21;       // 20 characters and a NUL
constexpr std::size_t kImageTextSize = 256;
constexpr std::size_t kPageTextSize = 516;
// Closes an image object after its data.
constexpr char kImageEnd[] = "\r\nendstream\r\nendobj\r\n";
constexpr std::size_t kImageEndLength = sizeof kImageEnd - 1;  // 21

// snprintf into buf at offset used; the new length, or 0 when it does not fit.
__attribute__((format(printf, 4, 5))) std::size_t appendf(char* buf, std::size_t size, std::size_t used,
                                                          const char* fmt, ...)
{
    if (used >= size)
        return 0;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf + used, size - used, fmt, args);
    va_end(args);
    if (n < 0 || static_cast<std::size_t>(n) >= size - used)
        return 0;
    return used + static_cast<std::size_t>(n);
}

}  // namespace

// One page: where its JPEG is and the PDF text around the JPEG bytes.
struct PdfHelper::pdfNode {
    pdfNode* next = nullptr;
    char path[kPathSize] = {};
    std::int64_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pageObject = 0;
    char imageText[kImageTextSize] = {};  // the image object up to "stream\r\n"
    char pageText[kPageTextSize] = {};    // end of the image object, page, content, length, resources
};

// The document: pages, texts and cross-reference table in fixed buffers.
struct PdfHelper::PdfDocument {
    pdfNode* first = nullptr;
    pdfNode* last = nullptr;
    std::uint32_t pageCount = 0;
    char header[kHeaderSize] = {};
    char tail[kTailSize] = {};
    char xref[kXrefEntries][kXrefSize] = {};
    std::uint32_t nextObject = 0;
    std::int32_t imageCounter = 0;
    std::uint64_t offset = 0;  // bytes of the file described so far
    std::size_t tailLength = 0;
};

PdfHelper::PdfHelper() = default;

PdfHelper::~PdfHelper()
{
    freeDocument();
}

void PdfHelper::freeDocument()
{
    if (pdfHandle == nullptr)
        return;
    for (pdfNode* node = pdfHandle->first; node != nullptr;) {
        pdfNode* next = node->next;
        delete node;
        node = next;
    }
    delete pdfHandle;
    pdfHandle = nullptr;
}

void PdfHelper::setXREF(int num, unsigned long offset, char type)
{
    if (pdfHandle == nullptr)
        return;
    const long index = num == -1 ? static_cast<long>(pdfHandle->nextObject) : num;
    if (index < 0 || static_cast<std::size_t>(index) >= kXrefEntries)
        return;
    char* entry = pdfHandle->xref[index];
    if (type == 'f')
        std::snprintf(entry, kXrefSize, "%010lu 65535 f\r\n", offset);
    else
        std::snprintf(entry, kXrefSize, "%010lu 00000 %c\r\n", offset, type);
}

void PdfHelper::beginDocument()
{
    freeDocument();
    pdfHandle = new PdfDocument();
    setXREF(0, 0, 'f');
    std::snprintf(pdfHandle->header, kHeaderSize, "%%PDF-1.3\r\n%%%c---%c\r\n", 255, 255);
    pdfHandle->offset = 18;
    pdfHandle->imageCounter = 0;
    pdfHandle->nextObject = 2;  // object 1 is the page tree
}

bool PdfHelper::addJpeg(kovrel::ImageInfo&& info, long length, const char* path)
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    PdfDocument& doc = *pdfHandle;
    if (doc.pageCount >= kMaxPages) {
        KLOG_INFO("over pdf page\n");
        return false;
    }
    // Without a resolution the page has no size.
    if (info.resolution.x == 0 || info.resolution.y == 0) {
        KLOG_INFO("pdf page resolution is 0\n");
        return false;
    }
    if (path == nullptr || std::strlen(path) >= kPathSize) {
        KLOG_INFO("pdf jpeg path too long\n");
        return false;
    }

    std::unique_ptr<pdfNode> node(new pdfNode());
    std::memcpy(node->path, path, std::strlen(path) + 1);
    node->length = length;
    node->width = info.width;
    node->height = info.height;

    const bool colour = info.colorMode == kovrel::ColorMode::Color;
    const std::uint32_t n = doc.nextObject;
    const std::int32_t k = doc.imageCounter;
    const std::uint32_t xDpi = info.resolution.x;
    const std::uint32_t yDpi = info.resolution.y;

    // Every text is formatted first; the document changes only when all fit.
    if (appendf(node->imageText, kImageTextSize, 0,
                "\r\n%u 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent 8/ColorSpace/%s"
                "/Width %u/Height %u/Length %ld>>\r\nstream\r\n",
                n, colour ? "DeviceRGB" : "DeviceGray", node->width, node->height, length) == 0) {
        KLOG_INFO("pdf page text too long\n");
        return false;
    }
    char body[128];
    const std::size_t bodyLength = appendf(body, sizeof body, 0, "q\r\n %.2f 0 0 %.2f 0 0 cm \r\n/I%d Do\r\nQ\r\n",
                                           node->width * 72.0 / xDpi, node->height * 72.0 / yDpi, k);
    // Start of each object within the page text, for the cross-reference table.
    std::size_t starts[4];
    std::size_t used = appendf(node->pageText, kPageTextSize, 0, "%s", kImageEnd);
    starts[0] = used;
    used = appendf(node->pageText, kPageTextSize, used,
                   "%u 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %u %u]/Contents %u 0 R/Resources %u 0 R>>"
                   "\r\nendobj\r\n",
                   n + 1, node->width * 72u / xDpi, node->height * 72u / yDpi, n + 2, n + 4);
    starts[1] = used;
    used = appendf(node->pageText, kPageTextSize, used, "%u 0 obj\r\n<</Length %u 0 R>>stream\r\n%sendstream\r\nendobj\r\n",
                   n + 2, n + 3, body);
    starts[2] = used;
    used = appendf(node->pageText, kPageTextSize, used, "%u 0 obj\r\n%zu\r\nendobj\r\n", n + 3, bodyLength);
    starts[3] = used;
    used = appendf(node->pageText, kPageTextSize, used,
                   "%u 0 obj\r\n<</ProcSet[/PDF/%s]/XObject<</I%d %u 0 R>>>>\r\nendobj\r\n", n + 4,
                   colour ? "ImageC" : "ImageB", k, n);
    if (bodyLength == 0 || starts[0] == 0 || starts[1] == 0 || starts[2] == 0 || starts[3] == 0 || used == 0) {
        KLOG_INFO("pdf page text too long\n");
        return false;
    }

    dropTail();
    // Image object: its entry points past the leading CR LF.
    setXREF(static_cast<int>(n), static_cast<unsigned long>(doc.offset + 2), 'n');
    const std::uint64_t pageTextStart = doc.offset + std::strlen(node->imageText) + static_cast<std::uint64_t>(length);
    for (int i = 0; i < 4; ++i)
        setXREF(static_cast<int>(n + 1 + i), static_cast<unsigned long>(pageTextStart + starts[i]), 'n');
    doc.offset = pageTextStart + used;
    doc.nextObject = n + 5;
    node->pageObject = n + 1;
    doc.imageCounter += 1;
    doc.pageCount += 1;
    pdfNode* added = node.release();
    if (doc.last != nullptr)
        doc.last->next = added;
    else
        doc.first = added;
    doc.last = added;
    return true;
}

// Forgets an ended document's tail, so that pages or a new end can follow.
void PdfHelper::dropTail()
{
    PdfDocument& doc = *pdfHandle;
    doc.offset -= doc.tailLength;
    doc.tailLength = 0;
    doc.tail[0] = '\0';
}

bool PdfHelper::appendTail(const char* text, std::size_t length)
{
    PdfDocument& doc = *pdfHandle;
    if (doc.tailLength + length >= kTailSize)
        return false;
    std::memcpy(doc.tail + doc.tailLength, text, length);
    doc.tailLength += length;
    doc.tail[doc.tailLength] = '\0';
    doc.offset += length;
    return true;
}

bool PdfHelper::endDocument()
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    PdfDocument& doc = *pdfHandle;
    dropTail();
    if (doc.pageCount == 0)
        return false;
    const std::uint32_t catalog = doc.nextObject;
    char text[512];
    std::size_t n = 0;

    setXREF(static_cast<int>(catalog), static_cast<unsigned long>(doc.offset), 'n');
    n = appendf(text, sizeof text, 0, "%u 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n", catalog);
    bool ok = n != 0 && appendTail(text, n);

    std::vector<char> kids(static_cast<std::size_t>(doc.pageCount) * 16 + 1, '\0');
    std::size_t kidsLength = 0;
    for (const pdfNode* node = doc.first; node != nullptr && ok; node = node->next) {
        kidsLength = appendf(kids.data(), kids.size(), kidsLength, "%u 0 R ", node->pageObject);
        ok = kidsLength != 0;
    }
    if (kidsLength > 1 && kids[kidsLength - 1] == ' ')
        kids[--kidsLength] = '\0';
    if (ok) {
        setXREF(1, static_cast<unsigned long>(doc.offset), 'n');
        std::vector<char> tree(kidsLength + 128);
        n = appendf(tree.data(), tree.size(), 0, "1 0 obj\r\n<</Type /Pages /Kids [%s] /Count %u>>\r\nendobj\r\n",
                    kids.data(), doc.pageCount);
        ok = n != 0 && appendTail(tree.data(), n);
    }
    const std::uint64_t xrefStart = doc.offset;
    if (ok) {
        n = appendf(text, sizeof text, 0, "xref\r\n0 %u\r\n", catalog + 1);
        ok = n != 0 && appendTail(text, n);
    }
    for (std::uint32_t i = 0; i <= catalog && ok; ++i)
        ok = appendTail(doc.xref[i], std::strlen(doc.xref[i]));
    if (ok) {
        n = appendf(text, sizeof text, 0, "trailer\r\n<</Root %u 0 R /Size %u>>\r\n", catalog, catalog + 1);
        ok = n != 0 && appendTail(text, n);
    }
    if (ok) {
        n = appendf(text, sizeof text, 0, "startxref\r\n%" PRIu64 "\r\n%%%%EOF\r\n", xrefStart);
        ok = n != 0 && appendTail(text, n);
    }
    if (!ok) {
        KLOG_INFO("pdf tail too long\n");
        dropTail();
        return false;
    }
    const std::size_t headerLength = std::strlen(doc.header);
    return headerLength > 0 && doc.tailLength > 0 && doc.offset > headerLength + doc.tailLength;
}

namespace {

// Writes length bytes; false unless all were written.
bool writeAll(FILE* file, const void* data, std::size_t length)
{
    return std::fwrite(data, 1, length, file) == length;
}

}  // namespace

bool PdfHelper::writePdfFile(const char* path)
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    const PdfDocument& doc = *pdfHandle;
    if (doc.tailLength == 0) {
        KLOG_INFO("pdf document not ended\n");
        return false;
    }
    FILE* file = path != nullptr ? std::fopen(path, "wbe") : nullptr;
    if (file == nullptr) {
        KLOG_INFO("write pdf error for open");
        return false;
    }
    bool ok = writeAll(file, doc.header, std::strlen(doc.header));
    if (!ok)
        KLOG_INFO("write pdf Head error\n");
    // One buffer for the JPEG files, grown when a larger one comes and never
    // zero-filled (a vector's resize wrote every byte once before reading).
    std::unique_ptr<char[]> jpeg;
    std::size_t jpegCapacity = 0;
    for (const pdfNode* node = doc.first; node != nullptr && ok; node = node->next) {
        if (!writeAll(file, node->imageText, std::strlen(node->imageText))) {
            KLOG_INFO("write pdf Xobject error\n");
            ok = false;
            break;
        }
        FILE* image = std::fopen(node->path, "rbe");
        long size = -1;
        if (image != nullptr && std::fseek(image, 0, SEEK_END) == 0) {
            size = std::ftell(image);
            std::rewind(image);
        }
        // The offsets were counted with the length given to addJpeg.
        if (image == nullptr || size < 0 || size != node->length) {
            KLOG_INFO("open pdfNode jpeg error\n");
            if (image != nullptr)
                std::fclose(image);
            ok = false;
            break;
        }
        const auto length = static_cast<std::size_t>(size);
        if (length > jpegCapacity) {
            jpeg.reset(new (std::nothrow) char[length]);
            jpegCapacity = jpeg != nullptr ? length : 0;
            if (jpeg == nullptr) {
                KLOG_INFO("write pdf img error\n");
                std::fclose(image);
                ok = false;
                break;
            }
        }
        const bool read = std::fread(jpeg.get(), 1, length, image) == length;
        std::fclose(image);
        if (!read || !writeAll(file, jpeg.get(), length)) {
            KLOG_INFO("write pdf img error\n");
            ok = false;
            break;
        }
        if (!writeAll(file, node->pageText, std::strlen(node->pageText))) {
            KLOG_INFO("write pdf pageObject error\n");
            ok = false;
            break;
        }
    }
    if (ok && !writeAll(file, doc.tail, doc.tailLength)) {
        KLOG_INFO("write pdf tailer error\n");
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        KLOG_INFO("write pdf tailer error\n");
        ok = false;
    }
    return ok;
}

bool PdfHelper::MakePdf(QString&& pdfPath, QString&& jpegPath)
{
    beginDocument();
    long length = 0;
    kovrel::ImageInfo info = GetJpegInfo(jpegPath, &length);
    if (info.height == 0)
        return false;
    const QByteArray jpeg = jpegPath.toUtf8();
    if (!addJpeg(std::move(info), length, jpeg.constData()))
        return false;
    if (!endDocument())
        return false;
    return writePdfFile(pdfPath.toUtf8().constData());
}

bool PdfHelper::MakePdf(const char* pdfPath, const std::deque<std::string>& jpegPaths)
{
    if (jpegPaths.empty()) {
        KLOG_INFO("imgs is null\n");
        return false;
    }
    beginDocument();
    for (const std::string& path : jpegPaths) {
        long length = 0;
        kovrel::ImageInfo info = GetJpegInfo(QString::fromStdString(path), &length);
        if (info.height == 0)
            continue;
        if (!addJpeg(std::move(info), length, path.c_str()))
            return false;
    }
    if (!endDocument())
        return false;
    return writePdfFile(pdfPath);
}
