// Page images for the views: one decode of a newly opened page serves both its thumbnail and the page view.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// A page image decoded ahead, on any thread, for the views of the GUI thread:
// the whole image and its thumbnail in the thumbnail's box. A page the views read
// at the size they show (readAtShownSize) is prepared as its thumbnail alone, and
// so is any page while kMostPreparedPages whole ones are alive.
struct PreparedPage {
    QString path;
    QImage image;
    QSize box;
    QImage thumbnail;
};

// The box of a page's thumbnail: 96 x 128 upright, 128 x 96 lying, the page's
// own size when it fits.
QSize thumbnailBox(int width, int height);
// Whole page images prepared ahead that are alive at once at most (in documents whose runs
// ended, in the views' requests, in the page shown): each is at most 256 MiB at 32 bits a
// pixel, a larger page being read at the size shown or prepared as its thumbnail alone.
constexpr int kMostPreparedPages = 3;

// Decodes path and its thumbnail for box exactly as the views would (any
// thread); the thumbnail alone while kMostPreparedPages whole pages are alive
// (the page view then decodes the page on its worker if it is shown); nothing
// prepared (a null image and thumbnail) when the file does not decode.
PreparedPage preparePage(const QString& path, const QSize& box);
// Frees the pixel memory preparePage keeps for the next pages, and the memory of
// prepared pages when the views let them go, until preparePage runs again.
void releaseKeptPageMemory();

// Told of the whole prepared pages alive, and their bytes, whenever that changes (on
// any thread); a test or a benchmark installs one, the program none.
class PreparedPagesObserver {
public:
    virtual ~PreparedPagesObserver() = default;
    virtual void alive(int pages, qint64 bytes) = 0;
};
// Installs observer (nullptr: none). It must outlive every page it may be told of.
void setPreparedPagesObserver(PreparedPagesObserver* observer);

// While a PageImageShare lives, the views take the image and thumbnail it holds for
// its path (sharedPageImage, sharedThumbnail, on the GUI thread) instead of reading
// the file again. It is meant for one synchronous step: the page's file must not
// change while it lives.
class PageImageShare {
public:
    // Shares a page decoded ahead for path; nothing when none was (it decodes nothing itself).
    PageImageShare(const QString& path, const PreparedPage& prepared);
    ~PageImageShare();
    PageImageShare(const PageImageShare&) = delete;
    PageImageShare& operator=(const PageImageShare&) = delete;

private:
    bool m_bOwner = false;
};

// The image a PageImageShare of path holds; null when none does, or off the GUI thread.
// It decodes nothing.
QImage sharedPageImage(const QString& path);
// The thumbnail in box a PageImageShare of path holds; null when none does.
QImage sharedThumbnail(const QString& path, const QSize& box);

// Whether the views read the page at path at the size they show instead of
// decoding it whole: a BMP page with a side over 16384 pixels (Qt's reader refuses
// those) or of more than 256 MiB at 32 bits a pixel (as it is scaled to fit).
bool readAtShownSize(const QString& path);

// The readers below decode: the views call them on their workers, never on the GUI thread.
// The whole page image of path, as QImage::load gives it; null for a page read at
// the size shown.
QImage loadPageImage(const QString& path);
// The page image of path at size (aspect ratio not kept), as QImageReader with
// that scaled size gives it; a page read at the size shown is read at that size.
QImage loadScaledPageImage(const QString& path, const QSize& size);
