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
    // (the page scaled to fit); image = its path, size = its size. A run that
    // ends without the page's image, that a signal ends, or in which
    // Ghostscript says it could not draw the page or open its device or file,
    // is run once more at once; a run stopped at its time limit is not (its
    // time would be spent twice). A failure is logged and its cause kept
    // (cause()), and whether it costs the page alone (pageAlone()). It does for
    // a page Ghostscript hangs on (OutOfTime: stopped at its time limit, once),
    // that ends it on a signal twice (ProgramFailed: a crash on the page, or
    // the out-of-memory killer), that floods its output (NotValid), or that it
    // ran through twice without an image, whatever its exit status: one it says
    // it could not draw (OutOfMemory, ProgramFailed: memory may be back at a
    // later opening) or that simply has none (NotValid, the page's own). A run
    // that did not start (ProgramFailed), that found its file system full
    // (NoRoomNow), or in which Ghostscript could not open its device
    // (ProgramFailed) or make its own file, the page image among them
    // (WorkFileFailed), says nothing of the page: it fails the whole opening.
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
    // Whether the last page that did not render costs that page alone (ConvertPageToImg); false once it rendered.
    bool pageAlone() const { return m_pageAlone; }

    QString m_strImagePath;
    QString m_strDocPath;

private:
    // How one run of Ghostscript on a page ended.
    struct RenderEnd {
        OpenCause cause = OpenCause::Done;  // Done, or why the page has no image
        bool again = false;                 // maybe a trouble of its moment: worth one more run at once
        bool pageAlone = false;             // the page's failure alone: it hung, crashed or ran without an image
    };
    // One run of Ghostscript on page into target: Done with its size, or why it has no image (ConvertPageToImg).
    RenderEnd renderPage(const QString& target, int page, QSize& size) const;

    OpenCause m_cause = OpenCause::Done;
    bool m_pageAlone = false;
};
