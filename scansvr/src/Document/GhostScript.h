// Ghostscript run as an outside program: page rendering to PNG, PDF merging; page counts from a PDF reader; image-only PDFs.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "Document/ImageInfo.h"

class GhostScript {
public:
    GhostScript() = default;

    // The PDF's page count as the PDF reader gives it, 0 when it cannot be
    // read. A file that does not start as a PDF (PostScript sent as a PDF),
    // one of more than kMaxPagesPerFile pages and one the reader cannot count
    // in time give 0 and are marked refused.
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
    // is logged and shown in a warning box; a page Ghostscript does not
    // finish in time also marks the document refused.
    bool ConvertPageToImg(QString& image, int first, int page, QSize& size);
    void EndConvert() {}
    void CloseDocument() {}
    // Joins the listed pages of the entries' PDFs, in list order, into out.
    bool MergePDF(const QList<tagPageInfo_t>& list, const QString& out);
    // Writes each JPEG image as a one-page image-only PDF to path.
    bool SaveImgToPDF(const QStringList& images, const QString& path);

    // Whether the open document was refused (see OpenDocument, ConvertPageToImg).
    bool refused() const { return m_bRefused; }
    // Whether the last OpenDocument failed for what the file is (no PDF, unreadable, too many pages), not for
    // a reader that did not run or ran out of time.
    bool fileAtFault() const { return m_bFileAtFault; }

    QString m_strImagePath;
    QString m_strDocPath;

private:
    bool m_bRefused = false;
    bool m_bFileAtFault = false;
};
