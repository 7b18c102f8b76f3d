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

}  // namespace

PageImageShare::PageImageShare(const QString& path)
{
    // An outer share stays in charge; a failed decode shares nothing.
    if (!onGuiThread() || path.isEmpty() || !g_shared.path.isEmpty())
        return;
    QImage image;
    if (!image.load(path))
        return;
    g_shared.path = path;
    g_shared.image = image;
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
    QImageReader reader(path);
    const QImage shared = sharedImage(path);
    // A reader that scales while decoding (JPEG) gives other pixels than scaling the whole image.
    if (!shared.isNull() && size.isValid() && !reader.supportsOption(QImageIOHandler::ScaledSize))
        return shared.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    reader.setScaledSize(size);
    return reader.read();
}
