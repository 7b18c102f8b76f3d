// Image-only PDF writer: one JPEG per page, embedded unchanged, scaled to fill the page. The scanner
// application's face of the shared writer (imaging/ImagePdf.h), with its log texts.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "Common/ImageInfo.h"

// A PDF 1.3 document built while pages are added; the JPEG bytes are copied
// into the file only by writePdfFile. Calling order:
// beginDocument, addJpeg per page, endDocument, writePdfFile.
class PdfHelper {
public:
    static constexpr std::uint32_t kMaxPages = 1000;
    static constexpr std::size_t kPathSize = 4096;  // a JPEG path is at most 4,095 bytes

    PdfHelper();
    ~PdfHelper();
    PdfHelper(const PdfHelper&) = delete;
    PdfHelper& operator=(const PdfHelper&) = delete;

    // Starts a new, empty document (a document begun before is dropped).
    void beginDocument();
    // Appends a page showing the JPEG at path, length bytes long, described by
    // info (width, height, x and y dpi, colour mode). False, with nothing
    // changed, without a document, after 1,000 pages, for a resolution of 0,
    // a missing or too long path, or a page whose text does not fit.
    bool addJpeg(kovrel::ImageInfo&& info, long length, const char* path);
    // Writes catalog, page tree, cross-reference section and trailer; false
    // without a document or without pages.
    bool endDocument();
    // Writes the file; false when there is no ended document (no file then),
    // or when any part of it, a JPEG included, cannot be written whole.
    bool writePdfFile(const char* path);
    // Cross-reference entry of object num (-1: the next object number).
    void setXREF(int num, unsigned long offset, char type);

    // One-page document of the JPEG at jpegPath, written at pdfPath.
    bool MakePdf(QString&& pdfPath, QString&& jpegPath);
    // Document of the JPEGs in order (unreadable ones skipped), written at pdfPath.
    bool MakePdf(const char* pdfPath, const std::deque<std::string>& jpegPaths);

private:
    struct PdfDocument;

    std::unique_ptr<PdfDocument> pdfHandle;  // null until beginDocument
};
