// Ghostscript run as an outside program: page rendering to PNG, PDF merging; page counts from a PDF reader; image-only PDFs.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "Common/OpenCause.h"
#include "Document/ImageInfo.h"

class GhostScript {
public:
    GhostScript() = default;

    // The PDF's page count as the PDF reader gives it, 0 when it cannot be
    // read (cause() says why: BeyondBounds for a file that does not start as a
    // PDF, PostScript sent as one, or one of more than kMaxPagesPerFile pages;
    // OutOfTime for one the reader cannot count in time).
    int OpenDocument(const QString& pdf);
    // Sets the page image template, which holds "%d" where the page number goes. Always true.
    bool StartConvert(const QString& imagePath, int = 0, int = 0);
    // The size of a rendered page, and the most bytes its PNG file takes: its rows of 24-bit pixels stored
    // (incompressible ones), a filter byte a row, the deflate blocks' headers and the PNG's own chunks.
    static constexpr int kPageWidth = 1400;
    static constexpr int kPageHeight = 1920;
    static qint64 pageImageBound();
    // Renders page `page` of the open PDF into a 1400 x 1920 PNG at 200 dpi
    // (the page scaled to fit); image = its path, size = its size. A failure
    // is logged and its cause kept (cause()): a run Ghostscript did not finish
    // (ProgramFailed: not started or ended by a signal; OutOfTime) or that found
    // its file system full (NoRoomNow) is not the page's, nor is a page that
    // Ghostscript says twice in a row (rendered once more at once) it could
    // not draw (OutOfMemory, ProgramFailed), whatever its exit status; a page
    // that ends without an image twice in a row is the page's own (NotValid).
    bool ConvertPageToImg(QString& image, int first, int page, QSize& size);
    void EndConvert() {}
    void CloseDocument() {}
    // Joins the listed pages of the entries' PDFs, in list order, into out.
    bool MergePDF(const QList<tagPageInfo_t>& list, const QString& out);
    // Writes each JPEG image as a one-page image-only PDF to path.
    bool SaveImgToPDF(const QStringList& images, const QString& path);

    // Why the open document has no pages: why OpenDocument gave 0, else how the last page rendered ended (Done
    // when it rendered).
    OpenCause cause() const { return m_cause; }

    QString m_strImagePath;
    QString m_strDocPath;

private:
    // One run of Ghostscript on page into target: Done with its size, or why it has no image (ConvertPageToImg);
    // *again: the end may be a trouble of its moment, worth one more run at once.
    OpenCause renderPage(const QString& target, int page, QSize& size, bool* again) const;

    OpenCause m_cause = OpenCause::Done;
};
