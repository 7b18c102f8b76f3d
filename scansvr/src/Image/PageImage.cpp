// Page images for the views: one decode of a newly opened page serves both its thumbnail and the page view.
#include "Image/PageImage.h"

#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QThread>

#include <atomic>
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

// Whether a page of size takes more than a whole page image of the views may (at 32 bits a pixel).
bool beyondWholeImageBytes(const QSize& page)
{
    return qint64(page.width()) * page.height() * 4 > kWholeImageBytes;
}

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

// Pixel memory of the whole page images decoded ahead for the views, and the gate that bounds them: at most
// kMostPreparedPages of them are alive at once (each at most kWholeImageBytes: a larger page is read at the size
// shown), so that finished runs waiting for a busy GUI thread, and the views' requests waiting for their worker, hold
// no more. A page image is about 35 MB: glibc maps each such block afresh and unmaps it when it is freed, so every new
// one costs first-touch page faults on all of its pages (hundreds of milliseconds on a busy machine). A block comes
// back when the last image using it is gone (the views may hold a page image for long) and is kept for the next page
// while the gate has room for it.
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

    // A kept block of bytes, or a new one; null when the gate is full or there is no memory.
    Block* take(size_t bytes)
    {
        Block* dropped = nullptr;
        Block* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_inUse >= kMostPreparedPages)
                return nullptr;
            m_keeping = true;
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if ((*it)->bytes == bytes) {
                    block = *it;
                    m_kept.erase(it);
                    block->cleared = false;
                    break;
                }
            }
            // A new block takes the place of the one kept longest.
            if (block == nullptr && !m_kept.empty() && m_inUse + int(m_kept.size()) >= kMostPreparedPages) {
                dropped = m_kept.front();
                m_kept.pop_front();
            }
            ++m_inUse;
            m_inUseBytes += qint64(bytes);
        }
        free(dropped);
        if (block == nullptr) {
            // calloc hands a block this size newly mapped: zeros without a pass over it.
            auto* data = static_cast<uchar*>(std::calloc(bytes, 1));
            block = data == nullptr ? nullptr : new Block{data, bytes, true};
        }
        if (block == nullptr)
            giveUp(bytes);
        tell();
        return block;
    }

    // The block's image is gone: kept for the next decode while the gate has room, else freed.
    void give(Block* block)
    {
        Block* dropped = block;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_inUse;
            m_inUseBytes -= qint64(block->bytes);
            if (m_keeping && m_inUse + int(m_kept.size()) < kMostPreparedPages) {
                m_kept.push_back(block);
                dropped = nullptr;
            }
        }
        // A view let go of its page: the memory goes back to the system on a worker.
        if (dropped != nullptr && onGuiThread())
            letGoAside(std::shared_ptr<const void>(dropped, [](const void* going) {
                free(static_cast<Block*>(const_cast<void*>(going)));
            }));
        else
            free(dropped);
        tell();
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

    std::atomic<PreparedPagesObserver*> observer{nullptr};

private:
    // A gate taken for a block that could not be had.
    void giveUp(size_t bytes)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_inUse;
        m_inUseBytes -= qint64(bytes);
    }

    // The observer, if any, learns what is alive now.
    void tell()
    {
        PreparedPagesObserver* told = observer.load();
        if (told == nullptr)
            return;
        int pages = 0;
        qint64 bytes = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            pages = m_inUse;
            bytes = m_inUseBytes;
        }
        told->alive(pages, bytes);
    }

    std::mutex m_mutex;
    std::deque<Block*> m_kept;
    int m_inUse = 0;
    qint64 m_inUseBytes = 0;
    bool m_keeping = true;
};

void giveBackBlock(void* block)
{
    PixelBlocks::instance().give(static_cast<PixelBlocks::Block*>(block));
}

// The image of path as QImage::load gives it, decoded into a block of the gate (PixelBlocks); null when the gate is
// full, the reader does not tell the size and format ahead, or the file does not decode. Readers fill an image of
// the right size and format in place; it is cleared first, as a newly mapped block would be.
QImage decodeIntoKeptBlock(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    // A page beyond a whole page image's bytes that is not read at the size shown (a PNG page of a PDF) is not
    // decoded ahead either: the gate holds no more than kMostPreparedPages of kWholeImageBytes.
    if (!size.isValid() || size.isEmpty() || format == QImage::Format_Invalid || beyondWholeImageBytes(size))
        return QImage();
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    // The line length QImage gives its own images: whole 32-bit words.
    const qint64 bytesPerLine = ((size.width() * depth + 31) >> 5) << 2;
    if (depth <= 0 || bytesPerLine > std::numeric_limits<int>::max() / size.height())
        return QImage();
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    PixelBlocks::Block* block = PixelBlocks::instance().take(bytes);
    if (block == nullptr)
        return QImage();
    if (!block->cleared)
        std::memset(block->data, 0, bytes);
    // From here on the block goes back with the image's last copy.
    QImage image(block->data, size.width(), size.height(), int(bytesPerLine), format, giveBackBlock, block);
    if (image.isNull()) {
        giveBackBlock(block);
        return QImage();
    }
    if (!reader.read(&image) || image.constBits() != block->data)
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
    if (path.isEmpty())
        return PreparedPage();
    // With the gate full, the thumbnail alone: the page view decodes the page on its worker if it is shown.
    page.image = decodeIntoKeptBlock(path);
    page.thumbnail = scaledAsRead(path, page.image, box);
    if (page.thumbnail.isNull())
        return PreparedPage();
    page.path = path;
    page.box = box;
    return page;
}

void releaseKeptPageMemory()
{
    PixelBlocks::instance().release();
}

void setPreparedPagesObserver(PreparedPagesObserver* observer)
{
    PixelBlocks::instance().observer.store(observer);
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
    return page.width() > kWholeImageSide || page.height() > kWholeImageSide || beyondWholeImageBytes(page);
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
