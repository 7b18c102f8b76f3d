// Ghostscript run as an outside program: page counts, page rendering to PNG, PDF merging; image-only PDFs.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "Document/ImageInfo.h"

class GhostScript {
public:
    GhostScript() = default;

    // The PDF's page count (the number after "Page " on Ghostscript's last line), 0 when it cannot be read.
    int OpenDocument(const QString& pdf);
    // Sets the page image template, which holds "%d" where the page number goes. Always true.
    bool StartConvert(const QString& imagePath, int = 0, int = 0);
    // Renders page `page` of the open PDF into a 1400 x 1920 PNG at 200 dpi
    // (the page scaled to fit); image = its path, size = its size. A failure
    // is logged and shown in a warning box.
    bool ConvertPageToImg(QString& image, int first, int page, QSize& size);
    void EndConvert() {}
    void CloseDocument() {}
    // Joins the listed pages of the entries' PDFs, in list order, into out.
    bool MergePDF(const QList<tagPageInfo_t>& list, const QString& out);
    // Writes each JPEG image as a one-page image-only PDF to path.
    bool SaveImgToPDF(const QStringList& images, const QString& path);

    QString m_strImagePath;
    QString m_strDocPath;
};

// Name of the Ghostscript program (found on the search path).
extern const char* const kGhostscriptProgram;
