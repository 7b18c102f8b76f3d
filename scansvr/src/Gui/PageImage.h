// Page images for the views: one decode of a newly opened page serves both its thumbnail and the page view.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// While a PageImageShare lives, page image loads of its path (on the GUI thread)
// take the image it decoded instead of reading the file again. It is meant for
// one synchronous step: the page's file must not change while it lives.
class PageImageShare {
public:
    explicit PageImageShare(const QString& path);
    ~PageImageShare();
    PageImageShare(const PageImageShare&) = delete;
    PageImageShare& operator=(const PageImageShare&) = delete;

private:
    bool m_bOwner = false;
};

// The whole page image of path, as QImage::load gives it.
QImage loadPageImage(const QString& path);
// The page image of path at size (aspect ratio not kept), as QImageReader with
// that scaled size gives it.
QImage loadScaledPageImage(const QString& path, const QSize& size);
