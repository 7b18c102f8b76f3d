// One received file opened as an ordered list of page images in the working folder, with its page operations and writers.
#include "Document/ImageProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QTransform>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/ReceivedFile.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"
#include "Document/GhostScript.h"
#include "Document/OpenCount.h"
#include "Image/PageOperations.h"
#include "imaging/PageBounds.h"

namespace {

constexpr int kDefaultDpi = 100;
constexpr int kMaxDpi = 1200;
constexpr int kPdfFallbackDpi = 200;
constexpr int kTextOpenFailed = 51;
constexpr int kTextWarning = 109;
constexpr int kTextPage = 33;
// Pages left out that the warning names; past them it ends in an ellipsis.
constexpr int kPagesNamed = 10;

int dpiOf(int dotsPerMeter)
{
    return static_cast<int>(dotsPerMeter * 25.4 / 1000 + 0.5);
}

int dpiOf(const QImage& image)
{
    return dpiOf(image.dotsPerMeterX());
}

int millimetres(int pixels, int dpi)
{
    return dpi > 0 ? static_cast<int>(pixels * 25.4 / dpi) : 0;
}

bool isJpegType(const QString& type)
{
    return type == QLatin1String("JPG") || type == QLatin1String("JPEG");
}

bool isTiffType(const QString& type)
{
    return type == QLatin1String("TIF") || type == QLatin1String("TIFF");
}

// Name of the i-th page image the JPEG tool writes for a multi-page TIFF.
QString tiffPagePath(const QString& work, int i)
{
    return insertBeforeSuffix(work, QStringLiteral("_%1").arg(i));
}

// Holds the room of n pages rendered by Ghostscript into the working folder (their files named by pages), each at
// the most its PNG file can take; false when they do not fit. Each page lets its bytes go once it is rendered.
bool holdRenderedPages(int n, const QString& pages, WorkRoom* room)
{
    const qint64 needed = qint64(n) * GhostScript::pageImageBound();
    qint64 free = -1;
    if (room->hold(pages, needed, &free))
        return true;
    OutputString(QStringLiteral("GetAllPagesImage: %1 pages of up to %2 bytes together, more than the %3 free")
                     .arg(n)
                     .arg(needed)
                     .arg(free),
                 3);
    return false;
}

// Holds bytes for what a conversion writes through hold, with room made when they do not fit (tryWithRoomMade).
// Done once they are held.
OpenCause roomToHold(qint64 bytes, const std::function<bool()>& hold)
{
    return tryWithRoomMade([&](qint64* needed) {
        *needed = bytes;
        return hold() ? OpenCause::Done : OpenCause::NoRoomNow;
    });
}

// Holds the room of n rendered pages (roomToHold).
OpenCause roomForRenderedPages(int n, const QString& pages, WorkRoom* room)
{
    return roomToHold(qint64(n) * GhostScript::pageImageBound(), [&]() { return holdRenderedPages(n, pages, room); });
}

// Removes what a failed open left: the copy, the page image and any page images of a TIFF.
void removeWorkFiles(const QString& copy, const QString& work)
{
    QFile::remove(copy);
    QFile::remove(work);
    for (int i = 1; QFile::remove(tiffPagePath(work, i)); ++i) {
    }
}

}  // namespace

ImageProcess::ImageProcess(QObject* parent)
    : QObject(parent)
    , m_pGhostScript(new GhostScript)
{
    registerImageInfoType();
}

ImageProcess::~ImageProcess()
{
    releaseStems();
    delete m_pGhostScript;
}

QString ImageProcess::reserveStem(const QString& stem)
{
    EnsureWorkPath();
    const QString reserved = reserveWorkStem(g_strWorkPath, stem);
    m_stems.append(reserved);
    return reserved;
}

void ImageProcess::releaseStems()
{
    for (const QString& stem : m_stems)
        releaseWorkStem(g_strWorkPath, stem);
    m_stems.clear();
}

int ImageProcess::OpenExistFile(const QString& path, const QString& type, bool flag)
{
    ReceivedFile file;
    if (!file.open(g_strRootPath, path)) {
        OutputString(QStringLiteral("OpenExistFile: %1 is no file beneath the root").arg(path), 3);
        m_bCancelled = false;
        m_cause = OpenCause::FileGone;
        tellOpenFailed(path, m_cause);
        return 0;
    }
    return OpenExistFile(file, type, flag);
}

int ImageProcess::OpenExistFile(const ReceivedFile& file, const QString& type, bool flag)
{
    m_bCancelled = false;
    m_cause = OpenCause::NotGiven;
    m_pagesLeftOut.clear();
    setReceivedFacts(file.facts());
    m_receivedRoot = file.root();
    countOpening(file.path());
    forgetRoomWanted();
    const Opening opened = openFile(file, type, flag);
    if (g_bSaveImageCancle)
        m_bCancelled = true;
    m_cause = opened.pageCount() > 0 ? OpenCause::Done : m_bCancelled ? OpenCause::Cancelled : opened.cause();
    m_roomNeeded = m_cause == OpenCause::NoRoomNow ? qMax(roomWanted(), file.facts().size) : 0;
    tellOpenFailed(file.path(), m_cause);
    return opened.pageCount();
}

FileFacts ImageProcess::receivedFacts() const
{
    QMutexLocker lock(&m_receivedMutex);
    return m_received;
}

void ImageProcess::setReceivedFacts(const FileFacts& facts)
{
    QMutexLocker lock(&m_receivedMutex);
    m_received = facts;
}

void ImageProcess::markFileGone(const QString& path)
{
    m_cause = OpenCause::FileGone;
    tellOpenFailed(path, m_cause);
}

void ImageProcess::tellOpenFailed(const QString& path, OpenCause cause) const
{
    if (cause == OpenCause::Done)
        return;
    const RefusalBox box = refusalBox(cause);
    const bool joinsBurst = box == RefusalBox::OncePerBurst && !m_bQuiet && m_roomRefusals &&
        !m_roomRefusals->countIsFirstOfBurst();
    const bool shown = box != RefusalBox::None && !m_bQuiet && !joinsBurst;
    // The debug log names the file whose failure each box tells.
    QString told;
    if (shown)
        told = QStringLiteral(", told in a box");
    else if (joinsBurst)
        told = QStringLiteral(", told with its burst of refusals for room");
    else if (box != RefusalBox::None)
        told = QStringLiteral(", not told again");
    OutputString(QStringLiteral("OpenExistFile: %1 not opened: %2%3").arg(path, causeName(cause), told), 3);
    if (shown)
        XMessageBox(GetString(kTextOpenFailed), 0, 0);
}

void ImageProcess::tellPageSkipped(const QString& pdf, const QList<int>& pages) const
{
    // The box names the file as its row does, and its first pages left out; the log keeps the record on one line.
    QStringList numbers;
    for (int i = 0; i < pages.size() && i < kPagesNamed; ++i)
        numbers << QString::number(pages.at(i));
    if (pages.size() > kPagesNamed)
        numbers << QString::fromUtf8("\u2026");
    const QString lines[] = {GetString(kTextWarning), readableName(QFileInfo(pdf).fileName()),
                             GetString(kTextPage) + QLatin1Char(' ') + numbers.join(QLatin1String(", "))};
    OutputString(QStringLiteral("%1: %2, %3").arg(lines[0], pdf, lines[2]), 3);
    if (!m_bQuiet)
        XMessageBox(QStringLiteral("%1\n%2\n%3").arg(lines[0], lines[1], lines[2]), 0, 0);
}

Opening ImageProcess::openFile(const ReceivedFile& file, const QString& type, bool flag)
{
    if (type == QLatin1String("PDF"))
        return openPdf(file, flag);
    if (isJpegType(type) || isTiffType(type))
        return openByTool(file, type);
    return openByQt(file, type);
}

OpenCause ImageProcess::copyForWork(const ReceivedFile& file, const QString& copy)
{
    EnsureWorkPath();
    QString refusal;
    // A copy refused for room is made once the page images kept but not in use have made room for it; a file that
    // changed while it was copied is no want of room.
    const OpenCause made = tryWithRoomMade([&](qint64* needed) {
        QFile::remove(copy);
        return file.copyForWork(copy, &refusal, needed);
    });
    if (made != OpenCause::Done)
        OutputString(QStringLiteral("OpenExistFile: %1 not copied for work: %2")
                         .arg(file.path(), refusal.isEmpty() ? QString::fromLatin1(causeName(made)) : refusal),
                     3);
    return made;
}

Opening ImageProcess::openPdf(const ReceivedFile& file, bool /*flag*/)
{
    // Ghostscript and the page counter read a private copy, never the received file's path.
    const QString stem = reserveStem(workStem(QStringLiteral("pdf")));
    const QString copy = g_strWorkPath + "/" + stem + ".pdf";
    const OpenCause copied = copyForWork(file, copy);
    Opening opened = Opening::failed(copied);
    if (copied == OpenCause::Done)
        opened = renderPdf(copy, file.path(), stem);
    QFile::remove(copy);
    if (g_bSaveImageCancle) {
        ClearFile();
        g_bSaveImageCancle = false;
        m_bCancelled = true;
        return Opening::failed(OpenCause::Cancelled);
    }
    g_bSaveImageCancle = false;
    if (opened.pageCount() > 0)
        m_strFilePath = file.path();
    return opened;
}

Opening ImageProcess::openByTool(const ReceivedFile& file, const QString& type)
{
    const QString path = file.path();
    const bool jpeg = isJpegType(type);
    const QString stem = reserveStem(workStem(QStringLiteral("page")));
    const QString copy = g_strWorkPath + "/" + stem + (jpeg ? ".jpg" : ".tif");
    const QString work = g_strWorkPath + "/" + stem + ".bmp";
    const OpenCause copied = copyForWork(file, copy);
    if (copied != OpenCause::Done)
        return Opening::failed(copied);
    // Page images kept but not in use are given up before the conversion is refused for room, when that makes room.
    const OpenCause converted =
        tryWithRoomMade([&](qint64* needed) { return RunJpegTool(QStringLiteral("BMP"), copy, work, needed); });
    if (converted != OpenCause::Done) {
        removeWorkFiles(copy, work);
        return Opening::failed(converted);
    }
    QFile::remove(copy);
    // Page images the tool made that cannot be read are the file's own.
    if (!jpeg && !QFileInfo::exists(work)) {
        if (!QFileInfo::exists(tiffPagePath(work, 1))) {
            removeWorkFiles(copy, work);
            return Opening::failed(OpenCause::NotValid);
        }
        const int n = GetAllTiffFile(path, work);
        // Pages a cancel kept it from taking are nobody's: they go.
        for (int i = n + 1; QFile::remove(tiffPagePath(work, i)); ++i) {
        }
        if (n <= 0)
            return Opening::failed(g_bSaveImageCancle ? OpenCause::Cancelled : OpenCause::NotValid);
        m_strFilePath = path;
        return Opening::pages(n);
    }
    // A page the tool wrote is either listed or refused with the message, never dropped without a word.
    return fillSinglePage(path, type, work, pageImageFacts(work)) ? Opening::pages(1)
                                                                  : Opening::failed(OpenCause::NotValid);
}

Opening ImageProcess::openByQt(const ReceivedFile& file, const QString& type)
{
    const QString path = file.path();
    const QString stem = reserveStem(workStem(QStringLiteral("page")));
    const QString work = g_strWorkPath + "/" + stem + ".bmp";
    // Read through the file's own descriptor (a copy of it, closed with the device).
    QFile device;
    const int fd = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return Opening::failed(OpenCause::WorkFileFailed);
    }
    // The size the file claims is checked before Qt allocates the image.
    QImageReader reader(&device);
    const QSize claimed = reader.size();
    if (claimed.isValid() && !kovrel::imaging::withinLargestPage(claimed.width(), claimed.height())) {
        OutputString(QStringLiteral("OpenExistFile: page of %1 x %2 pixels refused")
                         .arg(claimed.width())
                         .arg(claimed.height()),
                     3);
        return Opening::failed(OpenCause::BeyondBounds);
    }
    const QImage image = claimed.isValid() ? reader.read() : QImage();
    if (image.isNull())
        return Opening::failed(OpenCause::NotValid);
    // A page whose image does not fit the working folder, or finds its disk full as it is written, even once the
    // page images kept but not in use are given up, is refused for room; one that could not be written otherwise is
    // no page.
    WorkRoom room;
    const qint64 bound = pageFileBound(image.width(), image.height());
    const OpenCause written = tryWithRoomMade([&](qint64* needed) {
        *needed = bound;
        if (!room.hold(work, bound))
            return OpenCause::NoRoomNow;
        if (image.save(work, "BMP"))
            return OpenCause::Done;
        QFile::remove(work);
        return workWriteFailure(work, bound);
    });
    if (written != OpenCause::Done)
        return Opening::failed(written);
    return fillSinglePage(path, type, work, pageImageFacts(image)) ? Opening::pages(1)
                                                                   : Opening::failed(OpenCause::NotValid);
}

bool ImageProcess::fillSinglePage(const QString& path, const QString& type, const QString& work,
                                  const PageImageFacts& image)
{
    if (!image.ok) {
        QFile::remove(work);
        return false;
    }
    tagTImageInfo r;
    r.strImagePath = r.strPrevPath = work;
    r.strFilePath = path;
    r.strFileName = QFileInfo(path).fileName();
    r.strType = type;
    r.nWidth = image.width;
    r.nHeight = image.height;
    int dpi = dpiOf(image.dotsPerMeterX);
    if (dpi < kDefaultDpi || dpi > kMaxDpi)
        dpi = kDefaultDpi;
    r.nWidthMM = millimetres(r.nWidth, dpi);
    r.nHeightMM = millimetres(r.nHeight, dpi);
    r.nPage = 1;
    r.nPageCount = 1;
    r.nRotate = 0;
    r.nDpi = dpi;
    r.nPercent = 100;
    r.bChanged = false;
    r.nColorType = colorTypeOf(image.bytesPerLine, image.width);
    m_listImages.append(r);
    m_strFilePath = path;
    return true;
}

tagTImageInfo ImageProcess::pdfPageRecord(const QString& pdf, const QString& png, int page, int count,
                                          const QSize& size)
{
    tagTImageInfo r;
    r.strImagePath = r.strPrevPath = png;
    r.strFilePath = pdf;
    r.strFileName = QFileInfo(pdf).fileName();
    r.nPage = page;
    r.nPageCount = count;
    r.nRotate = 0;
    r.bChanged = false;
    r.nWidth = size.width();
    r.nHeight = size.height();
    return r;
}

int ImageProcess::GetAllPagesImage(const QString& pdf, bool /*flag*/)
{
    return renderPdf(pdf, pdf, reserveStem(workStem(QStringLiteral("pdf")))).pageCount();
}

Opening ImageProcess::renderPdf(const QString& source, const QString& pdf, const QString& stem)
{
    const int n = m_pGhostScript->OpenDocument(source);
    if (n <= 0) {
        g_bSaveImageCancle = false;
        return Opening::failed(m_pGhostScript->cause());
    }
    const QString pages = g_strWorkPath + "/" + stem + "_%d.png";
    WorkRoom room;
    const OpenCause roomCause = roomForRenderedPages(n, pages, &room);
    if (roomCause != OpenCause::Done)
        return Opening::failed(roomCause);
    m_pGhostScript->StartConvert(pages, 0, 0);

    QElapsedTimer spent;
    spent.start();
    int added = 0;
    QList<int> leftOut;
    // Why the pages left out did not render: one that may render later (a passing cause) before the page's own.
    OpenCause leftOutCause = OpenCause::NotGiven;
    // A page not finished for a passing cause that is not the page's alone.
    OpenCause stopped = OpenCause::Done;
    for (int p = 1; p <= n && !g_bSaveImageCancle; ++p) {
        bool alone = false;
        // A document that keeps Ghostscript busy beyond its time is refused, pages and all.
        const OpenCause ended =
            spent.hasExpired(g_timeLimits.documentOpen) ? OpenCause::OutOfTime : renderPage(pdf, p, n, &alone);
        room.written(GhostScript::pageImageBound());
        if (alone) {
            leftOut << p;
            if (leftOutCause == OpenCause::NotGiven ||
                (failureKind(ended) == FailureKind::Passing && failureKind(leftOutCause) != FailureKind::Passing))
                leftOutCause = ended;
            continue;
        }
        if (failureKind(ended) == FailureKind::Passing) {
            OutputString(QStringLiteral("GetAllPagesImage: %1 not opened at page %2: %3")
                             .arg(pdf, QString::number(p), QString::fromLatin1(causeName(ended))),
                         3);
            stopped = ended;
            break;
        }
        if (ended != OpenCause::Done || g_bSaveImageCancle)
            continue;
        QCoreApplication::processEvents();
        ++added;
    }
    m_pGhostScript->EndConvert();
    // A page not finished for a cause other than its own is no page of the file's: the opening fails, to be tried
    // again.
    if (stopped != OpenCause::Done) {
        ClearFile();
        return Opening::failed(stopped);
    }
    // No page rendered: why they did not (the opening's box tells it).
    if (added == 0)
        return Opening::failed(leftOutCause);
    if (!g_bSaveImageCancle) {
        emit SetImage_sig(QVariant::fromValue(m_listImages.first()));
        m_nTotalPages += added;
        // The pages left out cost themselves alone: the document opens with the others, and one box names them.
        m_pagesLeftOut = leftOut;
        if (!leftOut.isEmpty())
            tellPageSkipped(pdf, leftOut);
    }
    return Opening::pages(added);
}

OpenCause ImageProcess::renderPage(const QString& pdf, int page, int count, bool* leftOut)
{
    QString png;
    QSize size;
    *leftOut = false;
    if (!m_pGhostScript->ConvertPageToImg(png, page, page, size)) {
        *leftOut = m_pGhostScript->pageAlone();
        return m_pGhostScript->cause();
    }
    if (g_bSaveImageCancle) {
        QFile::remove(png);
        return OpenCause::Cancelled;
    }
    tagTImageInfo r = pdfPageRecord(pdf, png, page, count, size);
    int dpi = 0;
    if (m_listImages.isEmpty()) {
        // The first rendered page gives resolution and colour type to the others.
        const QImage image(png);
        if (!image.isNull()) {
            dpi = qMax(dpiOf(image), kDefaultDpi);
            r.nColorType = colorTypeOf(image.bytesPerLine(), image.width());
        }
    } else {
        dpi = m_listImages.first().nDpi;
        r.nColorType = m_listImages.first().nColorType;
    }
    r.nDpi = dpi;
    const int mmDpi = dpi > 0 ? dpi : kPdfFallbackDpi;
    r.nWidthMM = millimetres(r.nWidth, mmDpi);
    r.nHeightMM = millimetres(r.nHeight, mmDpi);
    m_listImages.append(r);
    return OpenCause::Done;
}

int ImageProcess::GetAllTiffFile(const QString& source, const QString& work)
{
    int i = 1;
    for (;; ++i) {
        const QString page = tiffPagePath(work, i);
        if (!QFileInfo::exists(page) || g_bSaveImageCancle)
            break;
        tagTImageInfo r;
        r.strImagePath = r.strPrevPath = page;
        r.strFilePath = source;
        r.strFileName = QFileInfo(source).fileName();
        r.nPage = i;
        r.nRotate = 0;
        r.bChanged = false;
        const PageImageFacts image = pageImageFacts(page);
        if (image.ok) {
            r.nColorType = colorTypeOf(image.bytesPerLine, image.width);
            r.nWidth = image.width;
            r.nHeight = image.height;
            int dpi = dpiOf(image.dotsPerMeterX);
            if (dpi == 0)
                dpi = kDefaultDpi;
            r.nDpi = dpi;
            r.nWidthMM = millimetres(r.nWidth, dpi);
            r.nHeightMM = millimetres(r.nHeight, dpi);
        }
        m_listImages.append(r);
        if (g_bSaveImageCancle) {
            ++i;
            break;
        }
        QCoreApplication::processEvents();
    }
    for (tagTImageInfo& r : m_listImages)
        r.nPageCount = i - 1;
    return i - 1;
}

QSize ImageProcess::GetImageSize(int& colorType, int& dpi) const
{
    if (m_listImages.isEmpty())
        return QSize(0, 0);
    const tagTImageInfo& first = m_listImages.first();
    colorType = first.nColorType;
    dpi = first.nDpi;
    return QSize(first.nWidthMM, first.nHeightMM);
}

void ImageProcess::GetFileList(QStringList& files, const QList<int>& pages) const
{
    if (pages.isEmpty()) {
        for (const tagTImageInfo& r : m_listImages)
            files.append(r.strImagePath);
        return;
    }
    for (int number : pages) {
        for (const tagTImageInfo& r : m_listImages) {
            if (r.nPage == number) {
                files.append(r.strImagePath);
                break;
            }
        }
    }
}

bool ImageProcess::IsFileChange() const
{
    for (const tagTImageInfo& r : m_listImages) {
        if (r.bChanged || !r.strRemoveBkPath.isEmpty())
            return true;
    }
    return false;
}

void ImageProcess::ClearFile()
{
    deletePageFiles(takePageFiles(0));
}

PageFiles ImageProcess::takePageFiles(qint64 bytes)
{
    PageFiles files;
    QSet<QString> listed;
    for (const tagTImageInfo& r : qAsConst(m_listImages)) {
        for (const QString& file : {r.strImagePath, r.strPrevPath}) {
            if (!file.isEmpty() && !listed.contains(file)) {
                listed.insert(file);
                files.files.append(file);
            }
        }
    }
    files.folder = g_strWorkPath;
    files.stems = m_stems;
    files.bytes = bytes;
    m_listImages.clear();
    m_nTotalPages = 0;
    m_pagesLeftOut.clear();
    m_stems.clear();
    return files;
}

void ImageProcess::showpage(int index)
{
    if (!m_listImages.isEmpty() && index >= 0 && index < m_listImages.size())
        emit SetImage_sig(QVariant::fromValue(m_listImages.at(index)));
}

bool ImageProcess::isSupportedImageFormat(const QString& format)
{
    bool found = false;
    for (const QByteArray& name : QImageWriter::supportedImageFormats()) {
        OutputString(QString::fromLatin1(name), 3);
        if (QString::fromLatin1(name).compare(format, Qt::CaseInsensitive) == 0)
            found = true;
    }
    return found;
}

bool ImageProcess::Rotate(int mode, int index)
{
    if (index < 0 || index >= m_listImages.size())
        return false;
    tagTImageInfo r = m_listImages.at(index);
    if (!TurnPage(r, mode))
        return false;
    m_listImages[index] = r;
    return true;
}

bool ImageProcess::TurnPage(tagTImageInfo& r, int mode)
{
    OutputString(QStringLiteral("Rotate()<----"), 3);
    const QString img = r.strImagePath;
    if (img.isEmpty())
        return false;
    const QString target = r.bChanged ? img : insertBeforeSuffix(img, QStringLiteral("_r"));
    const int angle = mode == 1 ? 270 : (mode == 2 ? 90 : (mode == 3 ? 180 : 0));
    // A bitmap page is turned in its own depth, whatever its size (Qt's reader takes no side above 16384
    // pixels); other images, and bitmaps of other kinds, through Qt.
    const bool bitmap = angle != 0 && fileSuffix(img).compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0;
    // A turned bitmap takes its page's bytes, its rows padded anew; another image what Qt may write of the page.
    const QSize size = QImageReader(img).size();
    const qint64 bound = bitmap ? QFileInfo(img).size() + 4 * (qint64(r.nWidth) + r.nHeight) + 2048
                                : pageFileBound(size.width(), size.height());
    const bool written = writeWithinRoom(target, bound, [&]() {
        if (bitmap && RotateBmp(img, target, angle))
            return true;
        const QImage image(img);
        if (image.isNull())
            return false;
        const QImage turned = image.transformed(QTransform().rotate(angle), Qt::FastTransformation);
        return !turned.isNull() && turned.save(target, fileSuffix(img).toUpper().toLatin1().constData());
    });
    if (!written)
        return false;
    r.strPrevPath = img;
    r.strImagePath = target;
    r.bChanged = true;
    if (mode == 3) {
        r.nRotate += 180;
    } else if (mode == 1 || mode == 2) {
        qSwap(r.nWidth, r.nHeight);
        qSwap(r.nWidthMM, r.nHeightMM);
        r.nRotate += angle;
        if (r.nRotate > 360)
            r.nRotate -= 360;
    }
    OutputString(QStringLiteral("Rotate()----->"), 3);
    return true;
}

void ImageProcess::RotateCurrent(int mode, int index)
{
    if (index == -1)
        return;
    if (Rotate(mode, index))
        emit SetImage_sig(QVariant::fromValue(m_listImages.at(index)));
}

bool ImageProcess::RemoveCurrBK(int index)
{
    if (index < 0 || index >= m_listImages.size())
        return false;
    tagTImageInfo r = m_listImages.at(index);
    // A bitmap page is cleaned into a bitmap of its size; a PNG page goes through a bitmap and back.
    const bool png = fileSuffix(r.strImagePath).compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    const QSize size = QImageReader(r.strImagePath).size();
    WorkRoom room;
    if (inWorkFolder(r.strImagePath) &&
        !room.hold(r.strImagePath, png ? 3 * pageFileBound(size.width(), size.height())
                                       : QFileInfo(r.strImagePath).size() + 2048))
        return false;
    QString out;
    const int removed = ImageRemoveBK(r.strImagePath, out);
    // A page the removal leaves as it is keeps its record.
    if (removed == 2)
        return true;
    if (removed > 0 && !out.isEmpty()) {
        r.strRemoveBkPath = out;
        r.strImagePath = out;
        m_listImages[index] = r;
        return true;
    }
    return false;
}

int ImageProcess::ImageRemoveBK(const QString& image, QString& out)
{
    return ::ImageRemoveBK(image, out);
}

int ImageProcess::RemoveBackGround(unsigned char* data, int bitsPerPixel, int bytesPerLine, int width, int height)
{
    return ::RemoveBackGround(data, bitsPerPixel, bytesPerLine, width, height);
}

bool ImageProcess::IsBlankPage(const QString& bmp)
{
    return ::IsBlankPage(bmp);
}

bool ImageProcess::ColorBmpToGray(int dpi, const QString& src, const QString& dst)
{
    return ::ColorBmpToGray(dpi, src, dst);
}

bool ImageProcess::ColorBmpToBW(const QString& src, const QString& dst, int dpi)
{
    return ::ColorBmpToBW(src, dst, dpi);
}

bool ImageProcess::HalftoneDither(const unsigned char* src, unsigned len, unsigned char* dst, int line)
{
    return ::HalftoneDither(src, len, dst, line);
}

void ImageProcess::GrayLineToBW(unsigned char* dst, const unsigned char* src, int width, int line)
{
    ::GrayLineToBW(dst, src, width, line);
}
