// Image-only PDF 1.3 writer of the receiver: its result codes and limits over the shared writer.
#include "Writers/ImagePdf.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <new>

using kovrel::imaging::ImagePdf;

namespace {

ImagePdf::Layout receiverLayout()
{
    ImagePdf::Layout layout;
    layout.imageEntryAfterBreak = false;  // the entry gives the offset of the CR LF opening the image object
    layout.printfDecimals = false;        // hundredths rounded half away from zero
    return layout;
}

// The counters of the record as the shared writer now stands (object 1 is the page tree, 5 objects a page).
void follow(_ST_PDF* pdf)
{
    pdf->count = pdf->document.pageCount();
    pdf->imageIndex = pdf->count;
    pdf->objNum = 2 + 5 * pdf->count;
    pdf->offset = static_cast<unsigned long>(pdf->document.size());
}

}  // namespace

_ST_PDF::_ST_PDF()
    : document(receiverLayout())
{
}

_ST_PDF* PDF_BeginDocument(unsigned long width, unsigned long height)
{
    _ST_PDF* pdf = new (std::nothrow) _ST_PDF();
    if (pdf == nullptr)
        return nullptr;
    pdf->width = width;
    pdf->height = height;
    pdf->document.begin();
    follow(pdf);
    return pdf;
}

int PDF_AddJpeg(_ST_PDF* pdf, unsigned long width, unsigned long height, unsigned long dpi, unsigned long length,
                const char* path, COLORMODE mode)
{
    if (pdf == nullptr || pdf->count >= PDF_MAX_PAGES || dpi == 0 || path == nullptr)
        return PDF_ERR_REFUSED;
    if (std::strlen(path) > PDF_MAX_PATH || length > PDF_MAX_JPEG || width > INT_MAX || height > INT_MAX ||
        dpi > UINT32_MAX)
        return PDF_ERR_REFUSED;
    ImagePdf::Page page;
    page.path = path;
    page.length = static_cast<std::int64_t>(length);
    page.width = static_cast<std::uint32_t>(width);
    page.height = static_cast<std::uint32_t>(height);
    page.xDpi = page.yDpi = static_cast<std::uint32_t>(dpi);
    page.colour = mode == PDF_COLOR;
    if (pdf->document.addJpeg(page) != ImagePdf::Added::Ok)
        return PDF_ERR_REFUSED;
    follow(pdf);
    return PDF_OK;
}

int PDF_EndDocument(_ST_PDF* pdf, unsigned long* length)
{
    if (pdf == nullptr)
        return PDF_ERR_REFUSED;
    const bool ended = pdf->document.end();
    follow(pdf);
    if (!ended)
        return PDF_ERR_REFUSED;
    if (length != nullptr)
        *length = static_cast<unsigned long>(pdf->document.size());
    return PDF_OK;
}

int PDF_OutDocBufferAndCleanup(_ST_PDF* pdf, unsigned char* /*buffer*/, unsigned long* /*length*/, FILE* file)
{
    if (pdf == nullptr || file == nullptr)
        return PDF_ERR_REFUSED;
    switch (pdf->document.write(file)) {
    case ImagePdf::Written::Ok:
        return PDF_OK;
    case ImagePdf::Written::NotEnded:
    case ImagePdf::Written::JpegMemory:
        return PDF_ERR_REFUSED;
    case ImagePdf::Written::JpegMissing:
    case ImagePdf::Written::JpegRead:
        return PDF_ERR_READ;
    default:
        return PDF_ERR_WRITE;
    }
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
    delete pdf;
}
