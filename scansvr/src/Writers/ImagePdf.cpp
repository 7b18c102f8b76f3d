// Image-only PDF 1.3 writer: every page one JPEG image, the JPEG data streamed from their files when written.
#include "Writers/ImagePdf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kEndImage = "\r\nendstream\r\nendobj\r\n";  // 21 characters, opens objTail

// Appends printf-formatted text to a fixed buffer; false when it does not fit.
bool appendf(char* buffer, size_t capacity, size_t* used, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *used, capacity - *used, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= capacity - *used)
        return false;
    *used += static_cast<size_t>(n);
    return true;
}

// A number with two decimals, independent of the process locale.
std::string fixed2(double value)
{
    const long long hundredths = std::llround(value * 100.0);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
    return text;
}

void setXref(_ST_PDF* pdf, unsigned long obj, unsigned long offset)
{
    std::snprintf(pdf->xref[obj], sizeof pdf->xref[obj], "%010lu 00000 %c\r\n", offset, 'n');
}

bool writeAll(FILE* file, const void* data, size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Copies exactly length bytes of the JPEG at path into file: the file must
// still have that size, so that the /Length written when the page was added holds.
int copyJpeg(const _ST_PDF_NODE* node, FILE* file)
{
    FILE* jpeg = std::fopen(node->path, "rb");
    if (jpeg == nullptr)
        return PDF_ERR_READ;
    struct stat info {};
    if (fstat(fileno(jpeg), &info) != 0 || static_cast<unsigned long>(info.st_size) != node->length) {
        std::fclose(jpeg);
        return PDF_ERR_READ;
    }
    static constexpr size_t kChunk = 1 << 20;
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) {
        std::fclose(jpeg);
        return PDF_ERR_REFUSED;
    }
    int result = PDF_OK;
    unsigned long left = node->length;
    while (left > 0 && result == PDF_OK) {
        const size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
        const size_t got = std::fread(chunk, 1, want, jpeg);
        if (got != want)
            result = PDF_ERR_READ;
        else if (!writeAll(file, chunk, got))
            result = PDF_ERR_WRITE;
        left -= got;
    }
    std::free(chunk);
    std::fclose(jpeg);
    return result;
}

}  // namespace

_ST_PDF* PDF_BeginDocument(unsigned long width, unsigned long height)
{
    _ST_PDF* pdf = static_cast<_ST_PDF*>(std::calloc(1, sizeof(_ST_PDF)));
    if (pdf == nullptr)
        return nullptr;
    pdf->width = width;
    pdf->height = height;
    std::snprintf(pdf->xref[0], sizeof pdf->xref[0], "%010d 65535 f\r\n", 0);
    std::snprintf(pdf->header, sizeof pdf->header, "%%PDF-1.3\r\n%%%c---%c\r\n", 255, 255);
    pdf->offset = 18;
    pdf->imageIndex = 0;
    pdf->objNum = 2;
    return pdf;
}

int PDF_AddJpeg(_ST_PDF* pdf, unsigned long width, unsigned long height, unsigned long dpi, unsigned long length,
                const char* path, COLORMODE mode)
{
    if (pdf == nullptr || pdf->count >= PDF_MAX_PAGES || dpi == 0 || path == nullptr)
        return PDF_ERR_REFUSED;
    if (std::strlen(path) > PDF_MAX_PATH || length > PDF_MAX_JPEG || width > INT_MAX || height > INT_MAX ||
        pdf->objNum + 4 >= PDF_MAX_OBJECTS - 1)
        return PDF_ERR_REFUSED;
    _ST_PDF_NODE* node = static_cast<_ST_PDF_NODE*>(std::calloc(1, sizeof(_ST_PDF_NODE)));
    if (node == nullptr)
        return PDF_ERR_REFUSED;

    const unsigned long n = pdf->objNum;
    const unsigned long image = pdf->imageIndex;
    const bool grey = mode != PDF_COLOR;
    std::strcpy(node->path, path);
    node->length = length;
    node->width = width;
    node->height = height;
    node->pageObj = n + 1;

    size_t headUsed = 0;
    const bool headOk = appendf(node->objHead, sizeof node->objHead, &headUsed,
                                "\r\n%lu 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent 8"
                                "/ColorSpace/%s/Width %lu/Height %lu/Length %lu>>\r\nstream\r\n",
                                n, grey ? "DeviceGray" : "DeviceRGB", width, height, length);
    const std::string content = "q\r\n " + fixed2(width * 72.0 / dpi) + " 0 0 " + fixed2(height * 72.0 / dpi) +
                                " 0 0 cm \r\n/I" + std::to_string(image) + " Do\r\nQ\r\n";

    // The tail's objects, each with the offset it will have in the file.
    size_t tailUsed = 0;
    unsigned long offsets[4];
    unsigned long at = pdf->offset + headUsed + length + std::strlen(kEndImage);
    bool tailOk = headOk && appendf(node->objTail, sizeof node->objTail, &tailUsed, "%s", kEndImage);
    size_t before = tailUsed;
    offsets[0] = at;
    tailOk = tailOk && appendf(node->objTail, sizeof node->objTail, &tailUsed,
                               "%lu 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %lu %lu]/Contents %lu 0 R"
                               "/Resources %lu 0 R>>\r\nendobj\r\n",
                               n + 1, width * 72 / dpi, height * 72 / dpi, n + 2, n + 4);
    at += tailUsed - before;
    before = tailUsed;
    offsets[1] = at;
    tailOk = tailOk && appendf(node->objTail, sizeof node->objTail, &tailUsed,
                               "%lu 0 obj\r\n<</Length %lu 0 R>>stream\r\n%sendstream\r\nendobj\r\n", n + 2, n + 3,
                               content.c_str());
    at += tailUsed - before;
    before = tailUsed;
    offsets[2] = at;
    tailOk = tailOk && appendf(node->objTail, sizeof node->objTail, &tailUsed, "%lu 0 obj\r\n%lu\r\nendobj\r\n",
                               n + 3, static_cast<unsigned long>(content.size()));
    at += tailUsed - before;
    before = tailUsed;
    offsets[3] = at;
    tailOk = tailOk && appendf(node->objTail, sizeof node->objTail, &tailUsed,
                               "%lu 0 obj\r\n<</ProcSet[/PDF/%s]/XObject<</I%lu %lu 0 R>>>>\r\nendobj\r\n", n + 4,
                               grey ? "ImageB" : "ImageC", image, n);
    at += tailUsed - before;
    if (!tailOk) {
        std::free(node);
        return PDF_ERR_REFUSED;
    }

    setXref(pdf, n, pdf->offset);
    for (int i = 0; i < 4; ++i)
        setXref(pdf, n + 1 + i, offsets[i]);
    pdf->offset = at;
    pdf->objNum = n + 5;
    pdf->imageIndex = image + 1;
    pdf->count += 1;
    if (pdf->tail == nullptr)
        pdf->head = node;
    else
        pdf->tail->next = node;
    pdf->tail = node;
    return PDF_OK;
}

int PDF_EndDocument(_ST_PDF* pdf, unsigned long* length)
{
    if (pdf == nullptr)
        return PDF_ERR_REFUSED;
    const unsigned long c = pdf->objNum;
    char* closing = pdf->closing;
    const size_t capacity = sizeof pdf->closing;
    size_t used = std::strlen(closing);
    size_t before = used;

    setXref(pdf, c, pdf->offset);
    bool ok = appendf(closing, capacity, &used, "%lu 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n", c);
    pdf->offset += used - before;

    std::string kids;
    for (const _ST_PDF_NODE* node = pdf->head; node != nullptr; node = node->next)
        kids += std::to_string(node->pageObj) + " 0 R ";
    if (kids.size() > 1)
        kids.pop_back();
    before = used;
    setXref(pdf, 1, pdf->offset);
    ok = ok && appendf(closing, capacity, &used, "1 0 obj\r\n<</Type /Pages /Kids [%s] /Count %lu>>\r\nendobj\r\n",
                       kids.c_str(), pdf->count);
    pdf->offset += used - before;

    const unsigned long xrefAt = pdf->offset;
    before = used;
    ok = ok && appendf(closing, capacity, &used, "xref\r\n0 %lu\r\n", c + 1);
    for (unsigned long obj = 0; ok && obj <= c; ++obj)
        ok = appendf(closing, capacity, &used, "%s", pdf->xref[obj]);
    ok = ok && appendf(closing, capacity, &used, "trailer\r\n<</Root %lu 0 R /Size %lu>>\r\n", c, c + 1);
    ok = ok && appendf(closing, capacity, &used, "startxref\r\n%lu\r\n%%%%EOF\r\n", xrefAt);
    pdf->offset += used - before;
    if (!ok)
        return PDF_ERR_REFUSED;

    const size_t texts = std::strlen(pdf->header) + std::strlen(pdf->closing);
    if (std::strlen(pdf->header) == 0 || std::strlen(pdf->closing) == 0 || texts >= pdf->offset)
        return PDF_ERR_REFUSED;
    if (length != nullptr)
        *length = pdf->offset;
    return PDF_OK;
}

int PDF_OutDocBufferAndCleanup(_ST_PDF* pdf, unsigned char* /*buffer*/, unsigned long* /*length*/, FILE* file)
{
    if (pdf == nullptr || file == nullptr)
        return PDF_ERR_REFUSED;
    if (!writeAll(file, pdf->header, std::strlen(pdf->header)))
        return PDF_ERR_WRITE;
    for (const _ST_PDF_NODE* node = pdf->head; node != nullptr; node = node->next) {
        if (!writeAll(file, node->objHead, std::strlen(node->objHead)))
            return PDF_ERR_WRITE;
        const int copied = copyJpeg(node, file);
        if (copied != PDF_OK)
            return copied;
        if (!writeAll(file, node->objTail, std::strlen(node->objTail)))
            return PDF_ERR_WRITE;
    }
    if (!writeAll(file, pdf->closing, std::strlen(pdf->closing)))
        return PDF_ERR_WRITE;
    return PDF_OK;
}

int PDF_ToFile(_ST_PDF* pdf, unsigned long /*length*/, const char* path)
{
    if (pdf == nullptr)
        return PDF_ERR_REFUSED;
    FILE* file = path != nullptr ? std::fopen(path, "wb") : nullptr;
    if (file == nullptr) {
        PDF_Free(pdf);
        return PDF_ERR_CREATE;
    }
    struct stat info {};
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    int result = PDF_OutDocBufferAndCleanup(pdf, nullptr, nullptr, file);
    if (std::fflush(file) != 0 && result == PDF_OK)
        result = PDF_ERR_WRITE;
    if (std::fclose(file) != 0 && result == PDF_OK)
        result = PDF_ERR_WRITE;
    // A partial document is removed; a device or pipe named as output is not a file of ours.
    if (result != PDF_OK && regular)
        std::remove(path);
    PDF_Free(pdf);
    return result;
}

void PDF_Free(_ST_PDF* pdf)
{
    if (pdf == nullptr)
        return;
    for (_ST_PDF_NODE* node = pdf->head; node != nullptr;) {
        _ST_PDF_NODE* next = node->next;
        std::free(node);
        node = next;
    }
    std::free(pdf);
}
