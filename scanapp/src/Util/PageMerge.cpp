// ImageProcessUtils' merging and splitting: n-in-1 sheets, ID-card sheets, strips and booklet halves.
#include "Util/ImageProcessUtils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

#include "Common/PaperGeometry.h"
#include "ScanDriver/ScanException.h"
#include "Util/FileHelper.h"
#include "Util/ImageProcessLog.h"

using kovrel::ColorMode;
using kovrel::ImgMerge;
using kovrel::OriDocSeq;
using kovrel::PaperType;
using PageResult = ImageProcessUtils::PageResult;
using PageResults = ImageProcessUtils::PageResults;

namespace {

// --- sheets ---

// A white image in the format of the colour mode: 8-bit grey, 1 bit per pixel (bit 1 white) or 24-bit RGB.
QImage whiteSheet(int width, int height, ColorMode mode)
{
    const QImage::Format format = mode == ColorMode::Gray         ? QImage::Format_Grayscale8
                                  : mode == ColorMode::BlackWhite ? QImage::Format_Mono
                                                                  : QImage::Format_RGB888;
    QImage sheet(width, height, format);
    if (sheet.isNull())
        return sheet;
    // In this format fill() takes a colour index, so 1 is white through the table set just before.
    if (format == QImage::Format_Mono) {
        sheet.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        sheet.fill(1);
    } else {
        sheet.fill(Qt::white);
    }
    return sheet;
}

// The same as an OpenCV matrix: one channel for grey and black-and-white, three otherwise.
cv::Mat whiteMat(int width, int height, ColorMode mode)
{
    // A black-and-white sheet keeps one byte per pixel, 0 or 255, until save2BMP() packs it into
    // bits.
    const int type = mode == ColorMode::Gray || mode == ColorMode::BlackWhite ? CV_8UC1 : CV_8UC3;
    return cv::Mat(height, width, type, cv::Scalar::all(255));
}

// A page file read with the channel count of the sheet's colour mode.
cv::Mat readMat(const QString& path, ColorMode mode)
{
    const int flag = mode == ColorMode::Gray || mode == ColorMode::BlackWhite ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    return cv::imread(QFile::encodeName(path).toStdString(), flag);
}

// The format is taken from the content, so the file name's ending does not matter. A file that
// cannot be read gives a null image.
QImage readImage(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// Grid and sheet of an n-in-1 merge.
struct MergeLayout {
    int columns = 2;
    int rows = 1;
    int sheetW = 0;
    int sheetH = 0;
    int cellW = 0;
    int cellH = 0;

    // Cells are filled row by row. With 3 columns and cells of 200 x 300, index 4 lands at (200,
    // 300), the middle of the second row.
    QPoint cell(int i) const { return QPoint(cellW * (i % columns), cellH * (i / columns)); }
};

// pageW x pageH: the scan area in pixels, or for the older merge with Keep the largest page.
MergeLayout mergeLayout(const kovrel::ScanParams& params, double pageW, double pageH)
{
    MergeLayout l;
    const auto merge = static_cast<ImgMerge>(params.imgProc.imgMerge);
    if (merge == ImgMerge::FourInOne)
        l.columns = l.rows = 2;
    else if (merge == ImgMerge::NineInOne)
        l.columns = l.rows = 3;
    else if (merge == ImgMerge::None)
        throw std::invalid_argument("merge type is None");
    // The defaults of 2 columns and 1 row stand for two-in-one, so this also holds for a merge
    // value that matches none of the tests above.
    const bool twoInOne = l.columns == 2 && l.rows == 1;
    const auto paper = static_cast<PaperType>(params.imgProc.imgMergeSize);
    if (paper == PaperType::Keep) {
        // Landscape pages are stacked rather than put side by side. Two pages of 1000 x 1400 give
        // a sheet of 2000 x 1400, and two of 1400 x 1000 give 1400 x 2000.
        if (twoInOne && pageW > pageH)
            std::swap(l.columns, l.rows);
        l.sheetW = static_cast<int>(l.columns * pageW);
        l.sheetH = static_cast<int>(l.rows * pageH);
    } else {
        kovrel::ScanArea area =
            kovrel::GetScanArea(paper, kovrel::PaperUnit::Millimetre, params.resolution, false, kovrel::ScanSrc::Flatbed);
        area.setUnit(kovrel::PaperUnit::Pixel);
        const int a = static_cast<int>(area.width);
        const int b = static_cast<int>(area.height);
        // Grids of 2 x 2 and 3 x 3 keep the page's proportions, so the paper is turned to the same
        // orientation as the page.
        if (!twoInOne) {
            l.sheetW = pageW <= pageH ? a : b;
            l.sheetH = pageW <= pageH ? b : a;
        } else if (pageW < pageH) {
            // Two portrait pages fit side by side on paper turned to landscape: paper of 2000 x
            // 3000 becomes a sheet of 3000 x 2000 with cells of 1500 x 2000. Landscape and square
            // pages take the other branch and are stacked on upright paper.
            l.sheetW = b;
            l.sheetH = a;
        } else {
            std::swap(l.columns, l.rows);
            l.sheetW = a;
            l.sheetH = b;
        }
    }
    // Stops before an image is created or a cell size is worked out from an empty sheet.
    if (l.sheetW <= 0 || l.sheetH <= 0) {
        IPU_LOG_ERROR("no sheet for merge size %d", params.imgProc.imgMergeSize);
        throw ScanException(kovrel::ScanStatus::ParameterError);
    }
    // The remainder of the division stays white at the right and bottom edges: a sheet 1001 wide
    // with 3 columns has cells of 333 and 2 spare pixels.
    l.cellW = l.sheetW / l.columns;
    l.cellH = l.sheetH / l.rows;
    return l;
}

// The job's scan area in pixels.
void scanAreaPixels(const kovrel::ScanParams& params, double* width, double* height)
{
    kovrel::ScanArea area(0, 0, params.width, params.height, params.unit, PaperType::Manual, params.resolution);
    area.setUnit(kovrel::PaperUnit::Pixel);
    *width = area.width;
    *height = area.height;
}

kovrel::ImageInfo sheetRecord(const kovrel::ImageInfo& first, const kovrel::ScanParams& params, const QString& path,
                              int width, int height, std::uint32_t bytesPerLine)
{
    kovrel::ImageInfo record;
    record.name = first.name + QLatin1String("_merge");
    record.filePath = path;
    record.scanSource = params.source;
    record.colorMode = first.colorMode;
    record.resolution = params.resolution;
    record.paperType = static_cast<PaperType>(params.imgProc.imgMergeSize);
    record.dataFormat = 0;
    record.width = static_cast<std::uint32_t>(width);
    record.height = static_cast<std::uint32_t>(height);
    record.bytesPerLine = bytesPerLine;
    record.index = first.index;
    record.isBlankImage = false;
    return record;
}

// Call this after the sheet has been written, because the pages exist nowhere else on this path
// once their files are gone.
void removePageFiles(const std::vector<kovrel::ImageInfo>& pages)
{
    for (const kovrel::ImageInfo& page : pages)
        RemoveFile(page.filePath, false);
}

[[noreturn]] void cannotWrite(const QString& path)
{
    IPU_LOG_INFO("save image %s falied!", path.toUtf8().constData());
    throw ScanException(kovrel::ScanStatus::NoDiskSpace);
}

// The A4 sheet of an ID card at the front's resolution, and the front's place on it.
struct IdLayout {
    int sheetW = 0;
    int sheetH = 0;
    int x = 0;
    int y = 0;
};

IdLayout idLayout(const kovrel::ImageInfo& front, int frontW, int frontH)
{
    kovrel::ScanArea area = kovrel::GetScanArea(PaperType::A4, kovrel::PaperUnit::Millimetre, front.resolution, false,
                                                kovrel::ScanSrc::Flatbed);
    area.setUnit(kovrel::PaperUnit::Pixel);
    IdLayout l;
    l.sheetW = static_cast<int>(area.width);
    l.sheetH = static_cast<int>(area.height);
    // The front is centred in the upper half of the sheet, and the callers put the back at the
    // same offset in the lower half. On a sheet of 2000 x 3000, a front of 1000 x 600 gets x = 500
    // and y = 450, and the back starts at y = 1950. A front larger than its half gives negative
    // values, which are clipped when drawn.
    l.x = (l.sheetW - frontW) / 2;
    l.y = (l.sheetH / 2 - frontH) / 2;
    return l;
}

kovrel::ImageInfo idRecord(const kovrel::ImageInfo& front, const IdLayout& l, std::uint32_t bytesPerLine)
{
    kovrel::ImageInfo record = front;
    record.paperType = PaperType::A4;
    record.width = static_cast<std::uint32_t>(l.sheetW);
    record.height = static_cast<std::uint32_t>(l.sheetH);
    record.bytesPerLine = bytesPerLine;
    // The sheet gets a new file named by the time in milliseconds, so the front's own file is not
    // overwritten.
    record.filePath = getTempPath().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz")) + QLatin1String(".bmp"));
    record.name += QLatin1String("_idscan");
    record.dataFormat = 0;
    return record;
}

// Copies src onto dst with its top left corner at (x, y), clipped to dst.
void pasteClipped(const cv::Mat& src, cv::Mat& dst, int x, int y)
{
    // The & operator intersects the two rectangles. With x = -20 and a src 100 wide, target starts
    // at 0 with width 80, and copying starts at column 20 of src. Both matrices must have the same
    // type, or copyTo() would allocate a new buffer and leave dst unchanged.
    const cv::Rect target = cv::Rect(x, y, src.cols, src.rows) & cv::Rect(0, 0, dst.cols, dst.rows);
    if (target.empty())
        return;
    src(cv::Rect(target.x - x, target.y - y, target.width, target.height)).copyTo(dst(target));
}

// --- strips and halves ---

// Files written by one split; removed again unless the split finishes.
class WrittenFiles {
public:
    ~WrittenFiles()
    {
        if (!m_kept)
            for (const QString& file : m_files)
                RemoveFile(file, false);
    }
    void add(const QString& file) { m_files << file; }
    // Call this after the last part is written. Until then, an exception makes the destructor
    // delete the parts already on disk.
    void keep() { m_kept = true; }

private:
    QStringList m_files;
    bool m_kept = false;
};

// Writes one part (strip or half) of a page and fixes its header; throws NoDiskSpace when it cannot be written.
PageResult writePart(const QImage& part, const kovrel::ImageInfo& record, WrittenFiles& written,
                     const char* format = nullptr)
{
    if (!ImageProcessUtils::writeImageFile(part, record.filePath, format)) {
        IPU_LOG_INFO("save Img failed!!!");
        throw ScanException(kovrel::ScanStatus::NoDiskSpace);
    }
    written.add(record.filePath);
    // This has to follow the write, because it patches the resolution in the existing file.
    ImageProcessUtils::resetBmpInfoHeader(record);
    return PageResult(record, ImageProcessUtils::getThumbnail(part));
}

// The strip records of a page cut into num strips of stripH rows.
kovrel::ImageInfo stripRecord(const kovrel::ImageInfo& page, std::uint32_t stripH, int e)
{
    kovrel::ImageInfo part = page;
    part.paperType = PaperType::Manual;
    part.dataFormat = 0;
    part.height = stripH;
    // The file suffix counts from 0 and the name from 1, so the first strip is _split0.bmp but
    // named _split_1.
    part.filePath = ImageProcessUtils::derivedPath(page.filePath, QStringLiteral("_split%1.bmp").arg(e));
    part.name = page.name + QStringLiteral("_split_%1").arg(e + 1);
    return part;
}

void checkStripCount(int num)
{
    // The callers divide the page height by num right after this check, so zero must not get
    // through.
    if (num <= 0)
        throw std::invalid_argument("split: the number of strips must be positive");
}

// The page order of a booklet scan; ScanException(ParameterError) outside 0 to 3.
OriDocSeq bookletOrder(const kovrel::ScanParams& params)
{
    const int o = params.imgProc.imgSplitOrient;
    if (o < 0 || o > 3) {
        IPU_LOG_ERROR("no page order %d for a booklet", o);
        throw ScanException(kovrel::ScanStatus::ParameterError);
    }
    return static_cast<OriDocSeq>(o);
}

bool sideBySide(OriDocSeq order)
{
    return order == OriDocSeq::RightToLeft || order == OriDocSeq::LeftToRight;
}

// Writes the two halves of a (turned) booklet page; page ends with the second half's record.
QVector<PageResult> writeHalves(const QImage& turned, kovrel::ImageInfo& page, OriDocSeq order, const QString& path1,
                                const QString& path2, const char* format)
{
    const int w = turned.width();
    const int h = turned.height();
    // Both halves have the same size, so an odd last column or row is dropped: a width of 101
    // gives columns 0 to 49 and 50 to 99.
    const QRect first = sideBySide(order) ? QRect(0, 0, w / 2, h) : QRect(0, 0, w, h / 2);
    const QRect second = sideBySide(order) ? QRect(w / 2, 0, w / 2, h) : QRect(0, h / 2, w, h / 2);
    WrittenFiles written;
    QVector<PageResult> halves;
    page.filePath = path1;
    page.name = QFileInfo(path1).completeBaseName();
    page.width = static_cast<std::uint32_t>(w);
    page.height = static_cast<std::uint32_t>(h);
    halves.append(writePart(turned.copy(first), page, written, format));
    page.filePath = path2;
    page.name = QFileInfo(path2).completeBaseName();
    // The sign tells the halves of one page apart: page 3 yields index 3 for the first half and -3
    // for the second.
    page.index = -page.index;
    halves.append(writePart(turned.copy(second), page, written, format));
    written.keep();
    return halves;
}

}  // namespace

// Page files are deleted once the sheet is on disk, so an error before that leaves the group in
// place. A page that cannot be read is no error; its cell stays white.
PageResult ImageProcessUtils::mergeImage2(std::vector<kovrel::ImageInfo>& pages, const kovrel::ScanParams& params)
{
    IPU_LOG_INFO("mergeImage2 ---->");
    if (pages.empty()) {
        IPU_LOG_ERROR("imgFiles is empty!");
        throw std::invalid_argument("imgFiles is empty!");
    }
    double pageW = 0, pageH = 0;
    scanAreaPixels(params, &pageW, &pageH);
    const MergeLayout l = mergeLayout(params, pageW, pageH);
    const bool keep = static_cast<PaperType>(params.imgProc.imgMergeSize) == PaperType::Keep;
    const kovrel::ImageInfo& first = pages.front();
    const QString path = derivedPath(first.filePath, QStringLiteral("m.bmp"));

    QImage sheet = whiteSheet(l.sheetW, l.sheetH, first.colorMode);
    IPU_LOG_INFO("paperWidth: %d, paperHeight: %d", l.sheetW, l.sheetH);
    IPU_LOG_INFO("paperWidth: %d, paperHeight: %d", sheet.width(), sheet.height());
    {
        // The painter lives in its own block so that painting has ended before the sheet is saved
        // and scaled for the thumbnail.
        QPainter painter(&sheet);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            QImage image = readImage(pages[i].filePath);
            const QPoint at = l.cell(static_cast<int>(i));
            IPU_LOG_INFO("row: %d, col: %d, startX: %d, startY: %d", l.rows, l.columns, at.x(), at.y());
            // With Keep, pages are drawn at their own size. Otherwise each is fitted into its cell
            // and placed at the top left, not centred: a page of 1000 x 1500 in a cell of 500 x
            // 600 becomes 400 x 600, leaving 100 white columns on its right.
            if (!keep && !image.isNull())
                image = image.scaled(l.cellW, l.cellH, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(at, image);
        }
    }
    if (!writeImageFile(sheet, path, "BMP"))
        cannotWrite(path);  // the group's page files stay
    IPU_LOG_INFO("save image %s succ!", path.toUtf8().constData());
    const kovrel::ImageInfo record =
        sheetRecord(first, params, path, sheet.width(), sheet.height(), static_cast<std::uint32_t>(sheet.bytesPerLine()));
    resetBmpInfoHeader(record);
    removePageFiles(pages);
    IPU_LOG_INFO("mergeImage2 <----");
    return PageResult(record, getThumbnail(sheet));
}

// Wrong input gives an empty PageResult, while a failed write throws. The two page files are left
// in place, and pages is not emptied although it is passed as an rvalue.
PageResult ImageProcessUtils::mergeIdScanImage2(std::vector<kovrel::ImageInfo>&& pages)
{
    IPU_LOG_INFO("mergeIdScanImage2");
    if (pages.size() != 2) {
        IPU_LOG_INFO("imgFiles size(%zu) is error", pages.size());
        return PageResult();
    }
    const QImage front = readImage(pages[0].filePath);
    if (front.isNull()) {
        IPU_LOG_INFO("frontImg is Null");
        return PageResult();
    }
    const QImage back = readImage(pages[1].filePath);
    if (back.isNull()) {
        IPU_LOG_INFO("backImg is Null");
        return PageResult();
    }
    const IdLayout l = idLayout(pages[0], front.width(), front.height());
    QImage sheet = whiteSheet(l.sheetW, l.sheetH, pages[0].colorMode);
    {
        QPainter painter(&sheet);
        painter.drawImage(l.x, l.y, front);
        painter.drawImage(l.x, l.sheetH / 2 + l.y, back);
    }
    const kovrel::ImageInfo record = idRecord(pages[0], l, static_cast<std::uint32_t>(sheet.bytesPerLine()));
    if (!writeImageFile(sheet, record.filePath, "BMP"))
        cannotWrite(record.filePath);
    IPU_LOG_INFO("save image %s succ!", record.filePath.toUtf8().constData());
    resetBmpInfoHeader(record);
    return PageResult(record, getThumbnail(sheet));
}

PageResults ImageProcessUtils::split2(kovrel::ImageInfo& page, QByteArray& data, int num)
{
    IPU_LOG_INFO("dataPtr = %p, filepath = %s, num = %d", static_cast<const void*>(data.constData()),
                 page.filePath.toUtf8().constData(), num);
    checkStripCount(num);
    // Rows left over by the division belong to no strip: 1000 rows cut into 3 give strips of 333,
    // and the last row is dropped.
    const std::uint32_t stripH = page.height / static_cast<std::uint32_t>(num);
    const QImage image = getImgByData(page, data);
    WrittenFiles written;
    PageResults strips;
    for (int e = 0; e < num; ++e) {
        // getImgByData() may have widened the image, so the copy is limited to the page's own
        // width.
        const QImage strip = image.copy(0, static_cast<int>(e * stripH), static_cast<int>(page.width),
                                        static_cast<int>(stripH));
        strips.push_back(writePart(strip, stripRecord(page, stripH, e), written));
    }
    written.keep();
    return strips;
}

QVector<PageResult> ImageProcessUtils::splitToBooklet2(kovrel::ImageInfo& page, QByteArray& data,
                                                       const kovrel::ScanParams& params)
{
    IPU_LOG_INFO("dataPtr = %p, filepath = %s, width = %d, height = %d", static_cast<const void*>(data.constData()),
                 page.filePath.toUtf8().constData(), static_cast<int>(page.width), static_cast<int>(page.height));
    const OriDocSeq order = bookletOrder(params);
    const bool upright = page.width < page.height;
    // Comparing with 0 rather than 1 also works for negative indexes, where -3 % 2 is -1.
    const bool odd = page.index % 2 != 0;
    const QImage image = getImgByData(page, data);
    const QString path1 = derivedPath(page.filePath, QStringLiteral("_1.bmp"));
    const QString path2 = derivedPath(page.filePath, QStringLiteral("_2.bmp"));
    // The turn brings the page into the shape that writeHalves() cuts. For side-by-side orders, an
    // upright page is turned to landscape, in opposite directions for odd and even indexes: 1000 x
    // 1400 becomes 1400 x 1000 and yields halves of 700 x 1000. For the other orders, a landscape
    // page is turned upright, while an upright one stays or, at an even index, is turned by 180
    // degrees.
    qreal angle = 0;
    if (sideBySide(order))
        angle = upright ? (odd ? -90 : 90) : 0;
    else
        angle = upright ? (odd ? 0 : 180) : -90;
    const QImage turned = angle == 0 ? image : image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    return writeHalves(turned, page, order, path1, path2, nullptr);
}

PageResult ImageProcessUtils::mergeImage(std::vector<kovrel::ImageInfo>& pages, const kovrel::ScanParams& params)
{
    IPU_LOG_INFO("mergeImage ---->");
    if (pages.empty()) {
        IPU_LOG_ERROR("imgFiles is empty!");
        throw std::invalid_argument("imgFiles is empty!");
    }
    const kovrel::ImageInfo& first = pages.front();
    std::vector<cv::Mat> images;
    int largestW = 0, largestH = 0;
    for (const kovrel::ImageInfo& page : pages) {
        images.push_back(readMat(page.filePath, first.colorMode));
        largestW = std::max(largestW, images.back().cols);
        largestH = std::max(largestH, images.back().rows);
    }
    // Loading all pages first makes their largest width and height known, which set the cell size
    // with Keep. For other paper sizes, the job's scan area replaces them.
    double pageW = largestW, pageH = largestH;
    if (static_cast<PaperType>(params.imgProc.imgMergeSize) != PaperType::Keep)
        scanAreaPixels(params, &pageW, &pageH);
    const MergeLayout l = mergeLayout(params, pageW, pageH);
    cv::Mat sheet = whiteMat(l.sheetW, l.sheetH, first.colorMode);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const cv::Mat& image = images[i];
        // The page is skipped but still uses up its index, so its cell stays white and later pages
        // keep their places.
        if (image.empty())
            continue;
        // The smaller factor keeps the whole page inside the cell. It can exceed 1: a page of 500
        // x 700 in a cell of 1000 x 1400 is enlarged by 2, also with Keep, where mergeImage2()
        // does not scale.
        const double s = std::min(static_cast<double>(l.cellW) / image.cols, static_cast<double>(l.cellH) / image.rows);
        cv::Mat scaled;
        const cv::Size size(std::max(1, static_cast<int>(image.cols * s)), std::max(1, static_cast<int>(image.rows * s)));
        // Black-and-white pages keep their two values.
        cv::resize(image, scaled, size, 0, 0, first.colorMode == ColorMode::BlackWhite ? cv::INTER_NEAREST : cv::INTER_AREA);
        const QPoint at = l.cell(static_cast<int>(i));
        pasteClipped(scaled, sheet, at.x(), at.y());
    }
    const QString path = derivedPath(first.filePath, QStringLiteral("m.bmp"));
    const kovrel::ImageInfo record = sheetRecord(first, params, path, sheet.cols, sheet.rows,
                                                 static_cast<std::uint32_t>(sheet.cols * sheet.elemSize()));
    // Throws if the sheet cannot be written, so the page files below are not deleted then. The
    // resolution is written along with the headers, and no later header fix is needed.
    save2BMP(sheet, record);
    removePageFiles(pages);
    IPU_LOG_INFO("mergeImage <----");
    return PageResult(record, getThumbnail(sheet));
}

// Uses the first two pages and ignores others, whereas mergeIdScanImage2() insists on exactly two.
// The page files are kept here as well.
PageResult ImageProcessUtils::mergeIdScanImage(std::vector<kovrel::ImageInfo>&& pages)
{
    IPU_LOG_INFO("mergeIdScanImage");
    if (pages.size() < 2) {
        IPU_LOG_INFO("imgFiles size(%zu) is error", pages.size());
        return PageResult();
    }
    const ColorMode mode = pages[0].colorMode;
    const cv::Mat front = readMat(pages[0].filePath, mode);
    const cv::Mat back = readMat(pages[1].filePath, mode);
    if (front.empty() || back.empty()) {
        IPU_LOG_INFO(front.empty() ? "frontImg is Null" : "backImg is Null");
        return PageResult();
    }
    const IdLayout l = idLayout(pages[0], front.cols, front.rows);
    cv::Mat sheet = whiteMat(l.sheetW, l.sheetH, mode);
    pasteClipped(front, sheet, l.x, l.y);
    pasteClipped(back, sheet, l.x, l.sheetH / 2 + l.y);
    const kovrel::ImageInfo record = idRecord(pages[0], l, static_cast<std::uint32_t>(sheet.cols * sheet.elemSize()));
    save2BMP(sheet, record);
    return PageResult(record, getThumbnail(sheet));
}

PageResults ImageProcessUtils::split(kovrel::ImageInfo& page, QByteArray& data, int num)
{
    IPU_LOG_INFO("dataPtr = %p, filepath = %s, num = %d", static_cast<const void*>(data.constData()),
                 page.filePath.toUtf8().constData(), num);
    checkStripCount(num);
    // The product is formed in 64 bits so that it cannot wrap. Unlike split2(), which shows
    // missing rows as white, this method refuses short data.
    if (static_cast<std::uint64_t>(data.size()) < static_cast<std::uint64_t>(page.bytesPerLine) * page.height)
        throw std::invalid_argument("split: image data length is invalid.");
    const std::uint32_t stripH = page.height / static_cast<std::uint32_t>(num);
    WrittenFiles written;
    PageResults strips;
    for (int e = 0; e < num; ++e) {
        kovrel::ImageInfo part = stripRecord(page, stripH, e);
        // Each strip is decoded from its own slice of the data. With 300 bytes per line and strips
        // of 100 rows, strip 2 starts at byte 60000 and takes 30000 bytes.
        QByteArray rows = data.mid(static_cast<int>(static_cast<std::uint64_t>(e) * stripH * page.bytesPerLine),
                                   static_cast<int>(static_cast<std::uint64_t>(stripH) * page.bytesPerLine));
        const QImage strip = getImgByData(part, rows).copy(0, 0, static_cast<int>(page.width), static_cast<int>(stripH));
        strips.push_back(writePart(strip, part, written));
    }
    written.keep();
    return strips;
}

QVector<PageResult> ImageProcessUtils::splitToBooklet(kovrel::ImageInfo& page, QByteArray& data,
                                                      const kovrel::ScanParams& params)
{
    IPU_LOG_INFO("dataPtr = %p, filepath = %s, width = %d, height = %d", static_cast<const void*>(data.constData()),
                 page.filePath.toUtf8().constData(), static_cast<int>(page.width), static_cast<int>(page.height));
    const OriDocSeq order = bookletOrder(params);
    // Cropping to the page's width removes the columns getImgByData() may have added, so
    // writeHalves() cuts at the middle of the page itself. The page is not turned here, whatever
    // its index.
    const QImage image =
        getImgByData(page, data).copy(0, 0, static_cast<int>(page.width), static_cast<int>(page.height));
    const QString path = page.filePath;
    // The endings .1 and .2 name no image format, so BMP is passed explicitly.
    return writeHalves(image, page, order, path + QLatin1String(".1"), path + QLatin1String(".2"), "BMP");
}
