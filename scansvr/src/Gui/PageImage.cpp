// Page images for the views: one decode of a newly opened page serves both its thumbnail and the page view.
#include "Gui/PageImage.h"

#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QThread>

namespace {

// The image a PageImageShare holds; touched on the GUI thread only.
struct SharedPage {
    QString path;
    QImage image;
    QSize box;
    QImage thumbnail;
};
SharedPage g_shared;

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The shared image of path, null when none is shared for it.
QImage sharedImage(const QString& path)
{
    if (!onGuiThread() || path.isEmpty() || path != g_shared.path)
        return QImage();
    return g_shared.image;
}

// The image at size as a reader of path gives it: a reader that scales while
// decoding (JPEG) reads again, others scale the whole image.
QImage scaledAsRead(const QString& path, const QImage& whole, const QSize& size)
{
    QImageReader reader(path);
    if (!whole.isNull() && size.isValid() && !reader.supportsOption(QImageIOHandler::ScaledSize))
        return whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    reader.setScaledSize(size);
    return reader.read();
}

}  // namespace

QSize thumbnailBox(int width, int height)
{
    constexpr int kShort = 96;
    constexpr int kLong = 128;
    if (width <= height)
        return height <= 127 && width <= 97 ? QSize(width, height) : QSize(kShort, kLong);
    return height <= 95 && width <= 127 ? QSize(width, height) : QSize(kLong, kShort);
}

PreparedPage preparePage(const QString& path, const QSize& box)
{
    PreparedPage page;
    if (path.isEmpty() || !page.image.load(path))
        return PreparedPage();
    page.path = path;
    page.box = box;
    page.thumbnail = scaledAsRead(path, page.image, box);
    return page;
}

PageImageShare::PageImageShare(const QString& path)
    : PageImageShare(path, PreparedPage())
{
}

PageImageShare::PageImageShare(const QString& path, const PreparedPage& prepared)
{
    // An outer share stays in charge; a failed decode shares nothing.
    if (!onGuiThread() || path.isEmpty() || !g_shared.path.isEmpty())
        return;
    if (!prepared.image.isNull() && prepared.path == path) {
        g_shared.image = prepared.image;
        g_shared.box = prepared.box;
        g_shared.thumbnail = prepared.thumbnail;
    } else if (!g_shared.image.load(path)) {
        g_shared = SharedPage();
        return;
    }
    g_shared.path = path;
    m_bOwner = true;
}

PageImageShare::~PageImageShare()
{
    if (m_bOwner)
        g_shared = SharedPage();
}

QImage loadPageImage(const QString& path)
{
    const QImage shared = sharedImage(path);
    if (!shared.isNull())
        return shared;
    QImage image;
    image.load(path);
    return image;
}

QImage loadScaledPageImage(const QString& path, const QSize& size)
{
    const QImage shared = sharedImage(path);
    if (!shared.isNull() && size == g_shared.box && !g_shared.thumbnail.isNull())
        return g_shared.thumbnail;
    return scaledAsRead(path, shared, size);
}
