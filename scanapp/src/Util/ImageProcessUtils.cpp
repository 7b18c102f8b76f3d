// ImageProcessUtils: the page tasks of a scan job on the thread pool, reset, multi-output, and shared file helpers.
#include "Util/ImageProcessUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ScanDriver/ScanException.h"
#include "imaging/Bmp.h"
#include "Util/FileHelper.h"
#include "Util/ImageProcessLog.h"
#include "common/ThreadPool.h"

using kovrel::ImgMerge;
using kovrel::ImgSplit;

// What one scan job holds: the records of its pages kept for merging and ID
// cards, its page futures (entry i is page i + 1) and its booklet halves.
struct ImageProcessUtils::Job {
    // Copies of the page records, appended by process() in call order before the page's task has
    // run, so entry i stands for page i + 1 and its file may not exist yet.
    std::deque<kovrel::ImageInfo> m_imgList;                // under m_listMutex
    std::deque<std::shared_future<PageResults>> m_futureList;  // under m_listMutex
    // First and second booklet halves by page number, under m_mutex: the page
    // tasks take the task lock in no fixed order, the booklet keeps page order.
    std::map<int, PageResult> splitVector1;
    std::map<int, PageResult> splitVector2;
    // A task still queued at the reset reads this once it has the task lock, and so learns that
    // its held pages are gone.
    bool dropped = false;            // reset has ended the job; under m_mutex
};

// The maps give the pages per sheet and the strips per page. The zero for None keeps runPage from
// dividing by it when it looks for a full group. A value outside the maps makes at() throw
// std::out_of_range.
ImageProcessUtils::ImageProcessUtils()
    : m_mergeNum{{ImgMerge::None, 0}, {ImgMerge::TwoInOne, 2}, {ImgMerge::FourInOne, 4}, {ImgMerge::NineInOne, 9}},
      m_splitNum{{ImgSplit::None, 0}, {ImgSplit::TwoPages, 2}, {ImgSplit::ThreePages, 3}, {ImgSplit::Booklet, 2}},
      m_job(std::make_shared<Job>())
{
}

ImageProcessUtils::~ImageProcessUtils() = default;

ImageProcessUtils* ImageProcessUtils::instance()
{
    static ImageProcessUtils utils;
    return &utils;
}

// Numbers the page and ties it to the current job under one short lock, queues runPage, then files
// the future under a second lock. Calls must not overlap: the lock is released in between, so two
// callers at once could file their futures in another order than their page numbers, and runPage
// finds a page's future by its position.
std::shared_future<ImageProcessUtils::PageResults> ImageProcessUtils::process(
    std::shared_ptr<kovrel::ScanParams> params, std::shared_ptr<kovrel::ImageInfo> info,
    std::shared_ptr<QByteArray> data, bool isLast)
{
    std::shared_ptr<Job> job;
    int procIndex;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        job = m_job;
        // Counting starts at 1, so page n sits at position n - 1 in the job's lists.
        procIndex = ++m_procIndex;
        // Recorded together with the page number, so that the list position and the number agree
        // whatever order the pool runs the tasks in.
        if (params->imgProc.imgMerge != 0 || params->idScan)
            job->m_imgList.push_back(*info);
    }
    std::shared_future<PageResults> future =
        ThreadPool::instance()
            .enqueueWithException([this, job, procIndex, params, info, data, isLast]() mutable {
                // The task lets go of the page's pixels when it ends, before its result is
                // announced, not when the pool drops the finished task later.
                const std::shared_ptr<QByteArray> pixels = std::move(data);
                return runPage(job, procIndex, *params, *info, *pixels, isLast);
            })
            .share();
    // The task may already be running here. That does no harm, since it looks up just the futures
    // of pages before its own.
    std::lock_guard<std::mutex> lock(m_listMutex);
    job->m_futureList.push_back(future);
    return future;
}

// Neither numbers the page nor adds it to the job's lists. A page to be merged must therefore have
// its record, and those of its group, in the list already, or at() in runPage throws
// std::out_of_range.
ImageProcessUtils::PageResults ImageProcessUtils::_process(int procIndex, std::shared_ptr<kovrel::ScanParams> params,
                                                           std::shared_ptr<kovrel::ImageInfo> info,
                                                           std::shared_ptr<QByteArray> data, bool isLast)
{
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        job = m_job;
    }
    return runPage(job, procIndex, *params, *info, *data, isLast);
}

// Works in two phases: first it waits for earlier pages with no lock held, then it does the page's
// work under m_mutex. Waiting under m_mutex would deadlock, because the earlier pages need that
// lock to finish. The branches have an order: a merge type wins over ID card and split, and a
// split wins over ID card.
ImageProcessUtils::PageResults ImageProcessUtils::runPage(const std::shared_ptr<Job>& job, int procIndex,
                                                          const kovrel::ScanParams& params, kovrel::ImageInfo& info,
                                                          QByteArray& data, bool isLast)
{
    IPU_LOG_INFO("---> dataPtr = %p, filepath = %s, isLast = %d, proc index = %d, img index = %d",
                 static_cast<const void*>(data.constData()), info.filePath.toUtf8().constData(), isLast, procIndex,
                 info.index);
    const int mergeType = params.imgProc.imgMerge;

    // Wait for the earlier pages this one needs, without the task lock: all of
    // them for the last page, the rest of its group for a full merge group.
    int waitFrom = 0;
    int waitTo = 0;  // exclusive, as list positions
    if (isLast) {
        // The bound is exclusive and leaves out the page's own future, which could not become
        // ready while its task waits for it. Last page 5 waits for positions 0 to 3, which are
        // pages 1 to 4.
        waitTo = procIndex - 1;
    } else if (mergeType != 0) {
        const auto n = m_mergeNum.find(static_cast<ImgMerge>(mergeType));
        // With four pages to a sheet, page 8 completes a group: waitFrom is 4 and waitTo is 7, so
        // it waits for pages 5 to 7. Page 6 completes nothing and does not wait.
        if (n != m_mergeNum.end() && n->second > 0 && procIndex % n->second == 0) {
            waitFrom = procIndex - n->second;
            waitTo = procIndex - 1;
        }
    }
    std::vector<std::shared_future<PageResults>> earlier;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        // The futures are copied so that the waiting happens without m_listMutex. The size check
        // matters after a reset, which empties this list while tasks of the old job still run.
        for (int i = std::max(waitFrom, 0); i < waitTo && i < static_cast<int>(job->m_futureList.size()); ++i)
            earlier.push_back(job->m_futureList[static_cast<std::size_t>(i)]);
    }
    // wait() does not rethrow, so a failure in an earlier page stays in that page's own future.
    for (const auto& f : earlier)
        f.wait();

    std::lock_guard<std::mutex> taskLock(m_mutex);
    IPU_LOG_INFO("isScan: %d", params.idScan);
    // True for pages whose result depends on other pages of the job. A plain page or one cut into
    // strips needs nothing from the job and is still finished after a reset.
    const bool held = mergeType != 0 || (params.imgProc.imgSplit == 0 && params.idScan) ||
                      params.imgProc.imgSplit == static_cast<int>(ImgSplit::Booklet);
    if (job->dropped && held) {
        // Its group, card side or booklet halves went with the reset.
        IPU_LOG_INFO("page %d belongs to a job that was reset", procIndex);
        return {};
    }

    PageResults result;
    if (mergeType != 0) {
        savePageImage(info, data);
        const int n = m_mergeNum.at(static_cast<ImgMerge>(mergeType));
        // The page's file stays on disk for the later page that completes the group, and this
        // page's future yields no entries.
        if (procIndex % n != 0 && !isLast)
            return result;
        std::vector<kovrel::ImageInfo> group;
        {
            std::lock_guard<std::mutex> lock(m_listMutex);
            int first;
            if (!isLast) {
                first = procIndex - n;
            } else {
                // The last page closes a group that may be short. With 5 pages and n = 4, r is 1
                // and first is 4, so the sheet holds page 5 alone. With 8 pages, r is 0 and first
                // is 4, giving pages 5 to 8.
                const int r = static_cast<int>(job->m_imgList.size()) % n;
                first = procIndex - (r == 0 ? n : r);
            }
            for (int i = first; i < procIndex; ++i)
                group.push_back(job->m_imgList.at(static_cast<std::size_t>(i)));
        }
        result.push_back(mergeImage2(group, params));
    } else if (params.imgProc.imgSplit == 0 && params.idScan) {
        savePageImage(info, data);
        std::vector<kovrel::ImageInfo> sides;
        {
            std::lock_guard<std::mutex> lock(m_listMutex);
            if (job->m_imgList.size() < 2)
                return result;
            sides = {job->m_imgList[0], job->m_imgList[1]};
        }
        result.push_back(mergeIdScanImage2(std::move(sides)));
    } else if (params.imgProc.imgSplit == 0) {
        // A copy, so that saving the page cannot alter the record shared with the caller.
        kovrel::ImageInfo page = info;
        const QImage image = savePageImage(page, data);
        result.emplace_back(page, getThumbnail(image));
    } else if (params.imgProc.imgSplit == static_cast<int>(ImgSplit::Booklet)) {
        const QVector<PageResult> halves = splitToBooklet2(info, data, params);
        // Stored by page number, since tasks reach this point in any order. The page yields no
        // entries until the last one collects all the halves.
        job->splitVector1[procIndex] = halves.first();
        job->splitVector2[procIndex] = halves.last();
        if (isLast)
            result = orderBooklet(*job, params);
    } else {
        const int n = m_splitNum.at(static_cast<ImgSplit>(params.imgProc.imgSplit));
        result = split2(info, data, n);
    }

    // Runs on whatever the branches above produced, be it a page, a sheet, strips or booklet
    // halves. Each list from multiOutput begins with the entry itself, so it replaces the entry:
    // three strips with a grey and a black-and-white copy each become nine entries.
    if (params.imgProc.multiOutput != 0) {
        PageResults all;
        for (const PageResult& entry : result) {
            PageResults copies = multiOutput(entry, params);
            all.insert(all.end(), copies.begin(), copies.end());
        }
        result = std::move(all);
    }
    IPU_LOG_INFO("<----");
    return result;
}

namespace {

// The page data itself seen as the page image, when its rows already have the image's layout
// (grey and colour pages a multiple of 4 pixels wide, every row present): the same image as
// getImgByData makes, without a copy of the page. Valid while data lives; null otherwise.
QImage pageDataAsImage(const kovrel::ImageInfo& info, const QByteArray& data)
{
    QImage::Format format;
    std::uint64_t pixelBytes;
    switch (info.colorMode) {
    case kovrel::ColorMode::Gray:
        format = QImage::Format_Grayscale8;
        pixelBytes = 1;
        break;
    case kovrel::ColorMode::Color:
        format = QImage::Format_RGB888;
        pixelBytes = 3;
        break;
    default:
        return QImage();
    }
    // Widened to 64 bits so that the products below cannot wrap around before they are compared.
    const std::uint64_t width = info.width;
    const std::uint64_t height = info.height;
    // A colour page 2480 pixels wide with 7440 bytes per line passes. One 2481 wide does not,
    // because its image has to be widened to a multiple of 4 columns first.
    if (width == 0 || height == 0 || width % 4 != 0 || width > INT_MAX || height > INT_MAX ||
        info.bytesPerLine != width * pixelBytes ||
        static_cast<std::uint64_t>(data.size()) < static_cast<std::uint64_t>(info.bytesPerLine) * height)
        return QImage();
    // This constructor neither copies nor owns the bytes, and copies of the QImage share the same
    // pointer.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), static_cast<int>(width), static_cast<int>(height),
                  static_cast<int>(info.bytesPerLine), format);
}

}  // namespace

// The header is patched after the file is written, because the writer would overwrite an earlier
// patch. The returned image may be a view of data, so it must not outlive it. Every write failure
// is thrown as NoDiskSpace, an unsupported file suffix included.
QImage ImageProcessUtils::savePageImage(kovrel::ImageInfo& info, QByteArray& data)
{
    QImage image = pageDataAsImage(info, data);
    if (image.isNull())
        image = getImgByData(info, data);
    if (!writeImageFile(image, info.filePath)) {
        IPU_LOG_INFO("image save failed");
        throw ScanException(kovrel::ScanStatus::NoDiskSpace);
    }
    resetBmpInfoHeader(info);
    return image;
}

// Puts the halves in reading order: the sheets forward on one side, then back on the other. Pages
// 1 and 2 give first = 1a, 2a and second = 1b, 2b. The swap makes them 1a, 2b and 1b, 2a, so left
// to right yields 1a, 2b, 2a, 1b, and the opposite order yields 1b, 2a, 2b, 1a.
ImageProcessUtils::PageResults ImageProcessUtils::orderBooklet(Job& job, const kovrel::ScanParams& params)
{
    QList<PageResult> first;
    QList<PageResult> second;
    for (const auto& half : job.splitVector1)
        first.append(half.second);
    for (const auto& half : job.splitVector2)
        second.append(half.second);
    // Every second page is the back of a sheet, where the two halves lie the other way round.
    for (int i = 1; i < first.size() && i < second.size(); i += 2)
        std::swap(first[i], second[i]);
    QList<PageResult> ordered;
    const auto order = static_cast<kovrel::OriDocSeq>(params.imgProc.imgSplitOrient);
    if (order == kovrel::OriDocSeq::LeftToRight || order == kovrel::OriDocSeq::TopToBottom) {
        ordered = first;
        for (auto it = second.crbegin(); it != second.crend(); ++it)
            ordered.append(*it);
    } else {
        ordered = second;
        for (auto it = first.crbegin(); it != first.crend(); ++it)
            ordered.append(*it);
    }
    // Taken once, so that all names share one stamp and differ in the counter alone, as in _0001
    // and _0002. The file paths stay as they are.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    PageResults result;
    int k = 0;
    for (PageResult& entry : ordered) {
        entry.first.name = QStringLiteral("%1_%2").arg(stamp).arg(++k, 4, 10, QChar('0'));
        result.push_back(entry);
    }
    // The halves now belong to the caller. Left in the maps, their files would be deleted by the
    // next reset.
    job.splitVector1.clear();
    job.splitVector2.clear();
    return result;
}

void ImageProcessUtils::reset()
{
    std::shared_ptr<Job> old;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        IPU_LOG_INFO("reset: m_imgList.size() = %ld", static_cast<long>(m_job->m_imgList.size()));
        m_procIndex = 0;
    }
    // m_mutex is taken before m_listMutex here and in runPage. Taking them the other way round
    // could deadlock, which is why the first block releases the list lock before this line.
    std::lock_guard<std::mutex> taskLock(m_mutex);
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        old = m_job;
        m_job = std::make_shared<Job>();
        // Tasks already waiting hold their own copies of the futures, so emptying the list does
        // not disturb them.
        old->m_futureList.clear();
    }
    old->dropped = true;
    QStringList files;
    // Read without m_listMutex: process() fetches m_job and appends the record under one lock, so
    // nothing is added to the old list after the swap, and tasks read it under m_mutex, held here.
    for (const kovrel::ImageInfo& page : old->m_imgList)
        if (!page.filePath.isEmpty())
            files << page.filePath;
    for (const std::map<int, PageResult>* halves : {&old->splitVector1, &old->splitVector2})
        for (const auto& half : *halves)
            if (!half.second.first.filePath.isEmpty())
                files << half.second.first.filePath;
    for (const QString& file : files)
        RemoveFile(file, false);
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        old->m_imgList.clear();
    }
    old->splitVector1.clear();
    old->splitVector2.clear();
}

// Reads the page back from its file, so the file must be complete before the call. A type outside
// the switch gives the page alone, without an error.
ImageProcessUtils::PageResults ImageProcessUtils::multiOutput(PageResult page, const kovrel::ScanParams& params)
{
    IPU_LOG_INFO("filepath = %s", page.first.filePath.toUtf8().constData());
    PageResults out;
    const auto type = static_cast<kovrel::MultiType>(params.imgProc.multiOutput);
    if (params.imgProc.multiOutput == 0)
        return out;
    out.push_back(page);
    QImageReader reader(page.first.filePath);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        // Nothing to copy (an empty entry, or a file that has gone): the page alone.
        IPU_LOG_INFO("cannot load %s", page.first.filePath.toUtf8().constData());
        return out;
    }
    const kovrel::ImageInfo& source = page.first;

    // Adds a copy in another colour mode, named and stored beside the page.
    auto addCopy = [&out, &source](const QImage& copy, const char* fileSuffix, const char* nameSuffix,
                                   kovrel::ColorMode mode) {
        kovrel::ImageInfo record = source;
        // For a page /t/p1.bmp named p1, the grey copy is /t/p1gray.bmp with the name p1_gray.
        record.filePath = derivedPath(source.filePath, QString::fromLatin1(fileSuffix));
        record.name = source.name + QLatin1String(nameSuffix);
        record.colorMode = mode;
        // QImage pads its rows to 4 bytes, so a grey row of 2478 pixels takes 2480.
        if (mode == kovrel::ColorMode::Gray)
            record.bytesPerLine = static_cast<std::uint32_t>(copy.bytesPerLine());
        if (!writeImageFile(copy, record.filePath)) {
            IPU_LOG_INFO("image save failed");
            throw ScanException(kovrel::ScanStatus::NoDiskSpace);
        }
        out.emplace_back(record, copy.scaledToHeight(thumbnailSize.height, Qt::FastTransformation));
    };
    switch (type) {
    case kovrel::MultiType::ColorGray:
        addCopy(image.convertToFormat(QImage::Format_Grayscale8), "gray.bmp", "_gray", kovrel::ColorMode::Gray);
        break;
    case kovrel::MultiType::ColorBlackWhite:
    case kovrel::MultiType::GrayBlackWhite:
        // ThresholdDither cuts at a fixed brightness instead of spreading dots, which keeps text
        // edges solid.
        addCopy(image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), "mono.bmp", "_mono",
                kovrel::ColorMode::BlackWhite);
        break;
    case kovrel::MultiType::ColorGrayBlackWhite: {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        addCopy(grey, "gray.bmp", "_gray", kovrel::ColorMode::Gray);
        addCopy(grey.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), "mono.bmp", "_mono",
                kovrel::ColorMode::BlackWhite);
        break;
    }
    default:
        break;
    }
    IPU_LOG_INFO("AddImage_sig outputType: signal");
    return out;
}

namespace {

// Writes an RGB888 image as a 24-bit BMP file, byte for byte what Qt's BMP writer makes of it
// (rows bottom row first, zero padding, Qt's 72-dpi default for a missing resolution), without
// first copying the whole page into 32-bit pixels as Qt's writer does. False when a write fails
// or the image does not fit the format's 32-bit sizes.
bool writeRgb888Bmp(const QImage& image, QIODevice& out)
{
    const std::uint64_t columns = static_cast<std::uint64_t>(image.width());
    const std::uint64_t rows = static_cast<std::uint64_t>(image.height());
    const std::uint64_t padded = kovrel::bmp::paddedRowBytes(columns, 24);
    const std::uint64_t fileSize = kovrel::bmp::HeadersSize + padded * rows;
    // The header stores the file size in 32 bits, so a larger image is refused before anything is
    // written.
    if (fileSize > 0xFFFFFFFFull)
        return false;
    constexpr std::int32_t kDefaultPpm = 2834;
    kovrel::bmp::Header head;
    head.pixelOffset = static_cast<std::uint32_t>(kovrel::bmp::HeadersSize);
    head.fileSize = static_cast<std::uint32_t>(fileSize);
    head.width = image.width();
    head.height = image.height();
    head.bitCount = 24;
    head.imageSize = static_cast<std::uint32_t>(padded * rows);
    head.xPelsPerMeter = image.dotsPerMeterX() != 0 ? image.dotsPerMeterX() : kDefaultPpm;
    head.yPelsPerMeter = image.dotsPerMeterY() != 0 ? image.dotsPerMeterY() : kDefaultPpm;
    std::uint8_t headers[kovrel::bmp::HeadersSize];
    kovrel::bmp::encode(head, headers);
    if (out.write(reinterpret_cast<const char*>(headers), sizeof headers) != static_cast<qint64>(sizeof headers))
        return false;
    // The padding is zeroed once and stays zero, because the loop below writes just the pixel
    // bytes. A row 5 pixels wide has 15 of them and 1 byte of padding.
    std::vector<std::uint8_t> row(padded, 0);
    // Testing before the decrement lets the unsigned counter run from rows - 1 down to 0 and stop
    // without wrapping.
    for (std::uint64_t y = rows; y-- > 0;) {
        const uchar* rgb = image.constScanLine(static_cast<int>(y));
        std::uint8_t* bgr = row.data();
        for (std::uint64_t x = 0; x < columns; ++x, rgb += 3, bgr += 3) {
            bgr[0] = rgb[2];
            bgr[1] = rgb[1];
            bgr[2] = rgb[0];
        }
        if (out.write(reinterpret_cast<const char*>(row.data()), static_cast<qint64>(padded)) !=
            static_cast<qint64>(padded))
            return false;
    }
    return true;
}

}  // namespace

bool ImageProcessUtils::writeImageFile(const QImage& image, const QString& path, const char* format)
{
    const QByteArray fmt = format != nullptr ? QByteArray(format).toLower() : QFileInfo(path).suffix().toLower().toLatin1();
    // Checked before the file is opened, since opening truncates it: a request that cannot be met
    // leaves an existing file as it was.
    if (image.isNull() || fmt.isEmpty() || !QImageWriter::supportedImageFormats().contains(fmt)) {
        IPU_LOG_INFO("cannot write %s as \"%s\"", path.toUtf8().constData(), fmt.constData());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QImageWriter writer(&file, fmt);
    // Colour pages are written without Qt's 32-bit copy of the whole page.
    const bool direct = fmt == "bmp" && image.format() == QImage::Format_RGB888;
    bool ok = direct ? writeRgb888Bmp(image, file) : writer.write(image);
    // The last buffered bytes reach the disk here: a full disk shows only now.
    ok = file.flush() && ok;
    file.close();
    // Read after close(), so that an error on closing counts as well.
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        IPU_LOG_INFO("writing %s failed: %s", path.toUtf8().constData(), writer.errorString().toUtf8().constData());
        // Removes the partial file. Whatever stood at the path before is already lost through the
        // truncation.
        file.remove();
    }
    return ok;
}

QString ImageProcessUtils::derivedPath(const QString& path, const QString& replacement)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // The comparison is case-sensitive, and the name must have something before the suffix. With
    // _1.bmp, /t/a.bmp becomes /t/a_1.bmp, while /t/.bmp becomes /t/.bmp_1.bmp.
    if (path.endsWith(QLatin1String(".bmp")) && path.size() - 4 > slash + 1)
        return path.left(path.size() - 4) + replacement;
    return path + replacement;
}
