// Image-only PDF writer: the shared writer (imaging/ImagePdf.h) with this program's log texts.
#include "SaveImgProcess/PdfHelper.h"

#include <cstdio>
#include <cstring>

#include "Util/ImageFiles.h"
#include "Util/Logger.h"
#include "imaging/ImagePdf.h"

using kovrel::imaging::ImagePdf;

namespace {

// The log text of a refused page (Ok has none).
const char* addedText(ImagePdf::Added added)
{
    // The enum value is the index, so the entries must stay in the order of ImagePdf::Added, and a
    // new value there needs a text here.
    static const char* const texts[] = {
        nullptr,                          // Ok
        "pdfHandle is nullptr\n",         // NoDocument
        "over pdf page\n",                // TooManyPages
        "pdf page resolution is 0\n",     // NoResolution: without a resolution the page has no size
        "pdf jpeg path too long\n",       // BadPath
        "pdf jpeg length below 0\n",      // BadLength
    };
    return texts[static_cast<int>(added)];
}

// The log text of a failed write (none for Ok and NotEnded, which writePdfFile does not reach).
const char* writtenText(ImagePdf::Written written)
{
    // Indexed by the enum value like the table above. A null entry tells writePdfFile to log
    // nothing.
    static const char* const texts[] = {
        nullptr,                           // Ok
        nullptr,                           // NotEnded
        "write pdf Head error\n",          // Header
        "write pdf Xobject error\n",       // ImageText
        "open pdfNode jpeg error\n",       // JpegMissing
        "write pdf img error\n",           // JpegMemory
        "write pdf img error\n",           // JpegRead
        "write pdf img error\n",           // JpegWrite
        "write pdf pageObject error\n",    // PageText
        "write pdf tailer error\n",        // Tail
    };
    return texts[static_cast<int>(written)];
}

}  // namespace

// The document: the shared writer in the application's layout.
struct PdfHelper::PdfDocument {
    ImagePdf pdf;
    // True only while the last endDocument succeeded and no page has been added since;
    // writePdfFile requires it.
    bool ended = false;
};

PdfHelper::PdfHelper() = default;

// Defined here, after PdfDocument, so the type is complete where pdfHandle destroys it.
PdfHelper::~PdfHelper() = default;

// Without a begun document the call does nothing.
void PdfHelper::setXREF(int num, unsigned long offset, char type)
{
    if (pdfHandle != nullptr)
        pdfHandle->pdf.setXref(num, offset, type);
}

// Replaces any earlier document along with its pages, so one helper can make several files in
// turn.
void PdfHelper::beginDocument()
{
    pdfHandle.reset(new PdfDocument());
    pdfHandle->pdf.begin();
}

// Needs beginDocument first. The page's size in pixels and its resolution come from info, the
// JPEG's byte length from the caller. A refused page is logged and reported as false.
bool PdfHelper::addJpeg(kovrel::ImageInfo&& info, long length, const char* path)
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    if (path == nullptr) {
        KLOG_INFO("pdf jpeg path too long\n");
        return false;
    }
    ImagePdf::Page page;
    page.path = path;
    page.length = length;
    page.width = info.width;
    page.height = info.height;
    page.xDpi = info.resolution.x;
    page.yDpi = info.resolution.y;
    // Every mode other than Color is passed on as not colour.
    page.colour = info.colorMode == kovrel::ColorMode::Color;
    const ImagePdf::Added added = pdfHandle->pdf.addJpeg(page);
    if (added != ImagePdf::Added::Ok) {
        KLOG_INFO("%s", addedText(added));
        return false;
    }
    // A new page makes an earlier ending stale, so endDocument must run again before the file can
    // be written.
    pdfHandle->ended = false;
    return true;
}

bool PdfHelper::endDocument()
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    pdfHandle->ended = pdfHandle->pdf.end();
    return pdfHandle->ended;
}

// Checks the document before opening the file, because opening truncates it: a call out of order
// leaves an existing file as it was.
bool PdfHelper::writePdfFile(const char* path)
{
    if (pdfHandle == nullptr) {
        KLOG_INFO("pdfHandle is nullptr\n");
        return false;
    }
    if (!pdfHandle->ended) {
        KLOG_INFO("pdf document not ended\n");
        return false;
    }
    // The "e" asks glibc to close the descriptor on exec, so programs started meanwhile do not
    // inherit it. A null path ends in the same error as a failed open.
    FILE* file = path != nullptr ? std::fopen(path, "wbe") : nullptr;
    if (file == nullptr) {
        KLOG_INFO("write pdf error for open");
        return false;
    }
    const ImagePdf::Written written = pdfHandle->pdf.write(file);
    if (writtenText(written) != nullptr)
        KLOG_INFO("%s", writtenText(written));
    bool ok = written == ImagePdf::Written::Ok;
    // fclose flushes buffered data, so a full disk may show only here. It stands first in the
    // condition so the file is closed even after a failed write, and the "&& ok" avoids a second
    // log text for one failure.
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
    // Height 0 is taken as an unreadable image. Returning here leaves the target file unopened.
    if (info.height == 0)
        return false;
    const QByteArray jpeg = jpegPath.toUtf8();
    if (!addJpeg(std::move(info), length, jpeg.constData()))
        return false;
    if (!endDocument())
        return false;
    return writePdfFile(pdfPath.toUtf8().constData());
}

// Makes one document from several images, in list order. An empty list fails before a document is
// begun.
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
        // Unlike the single-image form, an unreadable image is skipped: of three paths with the
        // second unreadable, the first and third become the pages. A page that addJpeg refuses
        // still fails the whole document.
        if (info.height == 0)
            continue;
        if (!addJpeg(std::move(info), length, path.c_str()))
            return false;
    }
    if (!endDocument())
        return false;
    return writePdfFile(pdfPath);
}
