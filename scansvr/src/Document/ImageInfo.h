// Page record of an opened received file and the entry of a PDF merge list.
#pragma once

#include <QMetaType>
#include <QString>

class QImage;

// One page: its image files in the working folder and what is known of it.
struct tagTImageInfo {
    QString strImagePath;     // current image (shown, saved, processed)
    QString strPrevPath;      // image before the last turn (= strImagePath when opened)
    QString strRemoveBkPath;  // image written by background removal, empty when none
    QString strFilePath;      // received file the page comes from
    QString strFileName;      // its file name
    QString strType;          // type text it was opened with; empty for PDF and multi-page TIFF pages
    int nWidth = 0;
    int nHeight = 0;
    int nWidthMM = 0;         // pixels x 25.4 / nDpi, truncated
    int nHeightMM = 0;
    int nPage = 0;            // page number within the file, from 1
    int nPageCount = 0;
    int nRotate = 0;          // degrees turned since opening
    int nDpi = 0;
    int nPercent = 0;         // 100 for a page opened from a single image, else 0
    bool bChanged = false;    // the page image was turned
    int nColorType = 0;       // 0 grey or colour, 1 black-and-white, 2 less than one bit per pixel
};
Q_DECLARE_METATYPE(tagTImageInfo)

// One entry of a PDF merge list: a PDF file and the pages of it that count ("1,2,3").
struct tagPageInfo_t {
    QString strFile;
    QString strPages;
};

// Registers tagTImageInfo as "TImageInfo" (once; safe to call again).
void registerImageInfoType();

// nColorType of an image with bytesPerLine bytes per line and width pixels.
int colorTypeOf(int bytesPerLine, int width);

// What a page record takes from a page image: as its decode gives them.
struct PageImageFacts {
    bool ok = false;        // the image could be read
    int width = 0;
    int height = 0;
    int dotsPerMeterX = 0;  // as QImage reports it (its default when the file has none)
    int bytesPerLine = 0;   // of the decoded QImage
};

// The facts of a decoded image.
PageImageFacts pageImageFacts(const QImage& image);
// The facts of a page image file. Uncompressed 1, 8 and 24-bit BMPs of any page
// the bounds admit whose rows all lie in the file (what the JPEG tool writes) are
// judged from their headers alone; anything else is decoded.
PageImageFacts pageImageFacts(const QString& path);
