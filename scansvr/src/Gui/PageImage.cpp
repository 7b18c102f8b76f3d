// Page images for the views: one decode of a newly opened page serves both its thumbnail and the page view.
#include "Gui/PageImage.h"

#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "Gui/ViewWork.h"
#include "Image/ScaledBmp.h"

namespace {

// The largest side Qt's BMP reader takes, and the most memory a whole page image of the views takes at 32 bits
// a pixel: what Qt's reader makes of 24 bits, and what the smooth scaling to fit converts 1 and 8 bits to.
constexpr int kWholeImageSide = 16384;
constexpr qint64 kWholeImageBytes = qint64(256) << 20;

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

// Pixel memory of decoded page images, reused from page to page. A page image is
// about 35 MB: glibc maps each such block afresh and unmaps it when it is freed, so
// every new one costs first-touch page faults on all of its pages (hundreds of
// milliseconds on a busy machine). A block comes back when the last image using it
// is gone (the views may hold a page image for long); a few are kept.
class PixelBlocks {
public:
    struct Block {
        uchar* data;
        size_t bytes;
        bool cleared;  // still all zeros, as newly mapped
    };

    static PixelBlocks& instance()
    {
        // Never destroyed: an image may give its block back during the program's exit.
        static auto* blocks = new PixelBlocks;
        return *blocks;
    }

    // A kept block of bytes, or a new one; null when there is no memory.
    Block* take(size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_keeping = true;
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if ((*it)->bytes == bytes) {
                    Block* block = *it;
                    m_kept.erase(it);
                    block->cleared = false;
                    return block;
                }
            }
        }
        // calloc hands a block this size newly mapped: zeros without a pass over it.
        auto* data = static_cast<uchar*>(std::calloc(bytes, 1));
        return data == nullptr ? nullptr : new Block{data, bytes, true};
    }

    // Keeps block for the next decode; the oldest kept block goes when too many are kept.
    void give(Block* block)
    {
        Block* dropped = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_keeping)
                dropped = block;
            else
                m_kept.push_back(block);
            if (m_kept.size() > kKept) {
                dropped = m_kept.front();
                m_kept.pop_front();
            }
        }
        free(dropped);
    }

    // Frees the kept blocks, and those given back later, until the next take.
    void release()
    {
        std::deque<Block*> kept;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_keeping = false;
            kept.swap(m_kept);
        }
        for (Block* block : kept)
            free(block);
    }

    static void free(Block* block)
    {
        if (block == nullptr)
            return;
        std::free(block->data);
        delete block;
    }

private:
    // As many as the processing threads decoding at once and the page the views show.
    static constexpr size_t kKept = 5;
    std::mutex m_mutex;
    std::deque<Block*> m_kept;
    bool m_keeping = true;
};

void giveBackBlock(void* block)
{
    PixelBlocks::instance().give(static_cast<PixelBlocks::Block*>(block));
}

// The image of path as QImage::load gives it, decoded into a reused block where the
// reader tells its size and format ahead. Readers fill an image of the right size and
// format in place; it is cleared first, as a newly mapped block would be.
QImage decodeIntoKeptBlock(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    QImage image;
    if (size.isValid() && !size.isEmpty() && format != QImage::Format_Invalid) {
        const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
        // The line length QImage gives its own images: whole 32-bit words.
        const qint64 bytesPerLine = ((size.width() * depth + 31) >> 5) << 2;
        if (depth > 0 && bytesPerLine <= std::numeric_limits<int>::max() / size.height()) {
            const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
            PixelBlocks::Block* block = PixelBlocks::instance().take(bytes);
            if (block != nullptr) {
                if (!block->cleared)
                    std::memset(block->data, 0, bytes);
                image = QImage(block->data, size.width(), size.height(), int(bytesPerLine), format, giveBackBlock, block);
                if (image.isNull())
                    PixelBlocks::free(block);
            }
        }
    }
    if (!reader.read(&image))
        return QImage();
    return image;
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
    noteViewWork(ViewWork::Thumbnail);
    PreparedPage page;
    if (readAtShownSize(path)) {
        page.thumbnail = readBmpScaled(path, box, QRect(QPoint(0, 0), box));
        if (page.thumbnail.isNull())
            return PreparedPage();
        page.path = path;
        page.box = box;
        return page;
    }
    if (!path.isEmpty())
        page.image = decodeIntoKeptBlock(path);
    if (page.image.isNull())
        return PreparedPage();
    page.path = path;
    page.box = box;
    page.thumbnail = scaledAsRead(path, page.image, box);
    return page;
}

void releaseKeptPageMemory()
{
    PixelBlocks::instance().release();
}

PageImageShare::PageImageShare(const QString& path, const PreparedPage& prepared)
{
    // An outer share stays in charge; a page not prepared (or prepared for another path) shares nothing: the views
    // then read it on their workers.
    if (!onGuiThread() || path.isEmpty() || !g_shared.path.isEmpty() || prepared.path != path)
        return;
    if (prepared.image.isNull() && prepared.thumbnail.isNull())
        return;
    g_shared.image = prepared.image;
    g_shared.box = prepared.box;
    g_shared.thumbnail = prepared.thumbnail;
    g_shared.path = path;
    m_bOwner = true;
}

PageImageShare::~PageImageShare()
{
    if (m_bOwner)
        g_shared = SharedPage();
}

QImage sharedPageImage(const QString& path)
{
    if (!onGuiThread() || path.isEmpty() || path != g_shared.path)
        return QImage();
    return g_shared.image;
}

QImage sharedThumbnail(const QString& path, const QSize& box)
{
    if (!onGuiThread() || path.isEmpty() || path != g_shared.path || box != g_shared.box)
        return QImage();
    return g_shared.thumbnail;
}

bool readAtShownSize(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QSize page = scaledBmpSize(path);
    if (!page.isValid())
        return false;
    return page.width() > kWholeImageSide || page.height() > kWholeImageSide ||
           qint64(page.width()) * page.height() * 4 > kWholeImageBytes;
}

QImage loadPageImage(const QString& path)
{
    const QImage shared = sharedPageImage(path);
    if (!shared.isNull())
        return shared;
    QImage image;
    if (!readAtShownSize(path))
        image.load(path);
    return image;
}

QImage loadScaledPageImage(const QString& path, const QSize& size)
{
    const QImage shared = sharedThumbnail(path, size);
    if (!shared.isNull())
        return shared;
    if (readAtShownSize(path))
        return readBmpScaled(path, size, QRect(QPoint(0, 0), size));
    return scaledAsRead(path, sharedPageImage(path), size);
}
