// The save job: page checks, free space, and the image and document writers of formats 0 to 6.
#include "SaveImgProcess/SaveImgProcess.h"

#include <tiffio.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <exception>
#include <memory>

#include "SaveImgProcess/OfdHelper.h"
#include "SaveImgProcess/PdfHelper.h"
#include "SaveImgProcess/SaveJobCommon.h"
#include "SaveImgProcess/StagedFile.h"
#include "SaveImgProcess/TiffHelper.h"
#include "SaveImgProcess/WorkFolder.h"
#include "SaveImgProcess/XpsHelper.h"
#include "Util/FileHelper.h"
#include "Util/ImageFiles.h"

namespace kovrel {

namespace {

// Suffixes of the image and document formats 0 to 6.
constexpr const char* kSuffix[] = {".bmp", ".jpeg", ".png", ".pdf", ".tiff", ".ofd", ".xps"};

// The enum value is the index into kSuffix, so this serves formats 0 to 6; the OCR formats 7 and 8
// have no entry and must not be passed.
QString suffix(Format format)
{
    return QLatin1String(kSuffix[static_cast<int>(format)]);
}

// Copies a page file to target through a file beside it that replaces target only when whole.
bool copyWhole(const QString& source, const QString& target)
{
    QFile in(source);
    QSaveFile out(target);
    // Returning here leaves an opened QSaveFile uncommitted, so its destructor drops the temporary
    // file and an existing target stays as it was.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    // Pages are copied in blocks of 65,536 bytes, so a large scan is not held in memory whole. A
    // page of 150,000 bytes goes as two full blocks and one of 18,928.
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        // A read error (-1) and a short write both cancel the save file. commit() then returns
        // false, so every failure after the opening leaves by the same last line.
        if (n < 0 || out.write(buffer.constData(), n) != n) {
            out.cancelWriting();
            break;
        }
    }
    // The last buffered bytes fail only in flush(), which commit() would not report.
    if (!out.flush())
        out.cancelWriting();
    return out.commit();
}

// A name that stays one file inside the save folder.
bool isPlainFileName(const QString& name)
{
    // The name is joined to the save folder with a slash, so "a/b" or ".." would lead out of that
    // folder, while "scan.1" passes. An empty name would leave an output called just ".pdf".
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

}  // namespace

SaveImgProcess::SaveImgProcess(QObject* parent) : QObject(parent) {}

SaveImgProcess::~SaveImgProcess()
{
    // The PDF and OFD writers clear m_tempFolder through their scope guards. This covers a folder
    // still left, such as after a direct call of bmp2Jpg.
    removeWorkFolder(m_tempFolder);
}

void SaveImgProcess::setSaveInfo(SaveImageInfo info)
{
    m_info = std::move(info);
    // Cleared here and not in onSave, so that a cancel arriving before the worker starts still
    // stops the job. The request itself has no lock: set it before the job is handed to the
    // worker.
    m_cancel.store(false);
}

QString SaveImgProcess::pageBase(int i) const
{
    return m_info.savePath + QLatin1Char('/') + m_info.images.at(i).name;
}

QString SaveImgProcess::mergedBase() const
{
    return m_info.savePath + QLatin1Char('/') + m_info.mergeName;
}

bool SaveImgProcess::outputNamesValid() const
{
    // BMP, JPEG and PNG have no merged form and are written per page even with merge set. Their
    // page names are therefore checked, while a merged document needs just mergeName to be valid.
    const bool merged = m_info.merge && m_info.format >= static_cast<int>(Format::Pdf);
    if (merged)
        return isPlainFileName(m_info.mergeName);
    for (const ImageInfo& page : m_info.images) {
        if (!isPlainFileName(page.name))
            return false;
    }
    return true;
}

void SaveImgProcess::onSave()
{
    // Stays the result when saveImage throws, for example during its page and space checks, so the
    // receiver still gets its one saveFinished.
    int result = WriteFailed;
    try {
        result = saveImage();
    } catch (const std::exception& e) {
        SAVE_LOG("save job failed: %s", e.what());
    } catch (...) {
        SAVE_LOG("save job failed");
    }
    emit saveFinished(result);
}

void SaveImgProcess::onCancel()
{
    // A running OCR engine is killed by its runner, which looks at the flag.
    m_cancel.store(true);
}

int SaveImgProcess::saveImage()
{
    // Sum of the source file sizes, used as the estimate of the space needed. One missing page
    // ends the job here, before any output is touched.
    unsigned long total = 0;
    for (const ImageInfo& page : m_info.images) {
        const QFileInfo file(page.filePath);
        if (!file.exists())
            return NoPage;
        total += static_cast<unsigned long>(file.size());
    }
    if (!CheckEnoughSpace(m_info.savePath, total))
        return NoSpace;

    // A format outside 0..8 runs no writer and keeps this value.
    int result = WriteFailed;
    if (m_info.format >= static_cast<int>(Format::Bmp) && m_info.format <= static_cast<int>(Format::OcrPdf)) {
        // Caught here as well as in onSave, so that a writer that throws after a cancel still
        // reaches the check below and reports Cancelled.
        try {
            result = runWriter(m_info.format);
        } catch (const std::exception& e) {
            SAVE_LOG("writer failed: %s", e.what());
            result = WriteFailed;
        } catch (...) {
            SAVE_LOG("writer failed");
            result = WriteFailed;
        }
        if (result == Done && m_info.pushSave)
            result = PushDone;
    }
    // Writers leave their loops on a cancel and may return Done for the pages written so far; this
    // turns that into Cancelled. It also replaces PushDone or an error, even if the cancel came
    // after the last page.
    if (cancelled())
        result = Cancelled;
    SAVE_LOG("%s", QStringLiteral("saveImage finish, ret=%1").arg(result).toUtf8().constData());
    return result;
}

int SaveImgProcess::runWriter(int format)
{
    // A name with a folder in it would put the output elsewhere: nothing is written then.
    if (!outputNamesValid()) {
        SAVE_LOG("output name is not a file name");
        return WriteFailed;
    }
    switch (static_cast<Format>(format)) {
    case Format::Bmp:
        return saveAsBmp();
    case Format::Jpeg:
        return saveAsJpeg();
    case Format::Png:
        return saveAsPng_Qt();
    case Format::Pdf:
        return saveAsPdf();
    case Format::Tiff:
        return saveAsTiff();
    case Format::Ofd:
        return saveAsOfd();
    case Format::Xps:
        return saveAsXps();
    case Format::OcrText:
        return saveAsText();
    case Format::OcrPdf:
        return saveAsOcrPdf();
    }
    return WriteFailed;
}

int SaveImgProcess::saveAsBmp()
{
    int result = Done;
    for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
        const QString source = m_info.images.at(i).filePath;
        const QString target = pageBase(i) + suffix(Format::Bmp);
        SAVE_LOG("%s", QStringLiteral("copy %1 to %2 start").arg(source, target).toUtf8().constData());
        // A page saved onto its own file is there already.
        const bool samePage = QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath();
        // A target that does not exist yet has an empty canonical path, which differs from that of
        // an existing source, so it is copied. Links are resolved, so two paths to one file count
        // as the same page.
        if (!samePage && !copyWhole(source, target)) {
            result = WriteFailed;
            break;
        }
        emit currSavePage_sig(i + 1);
    }
    SAVE_LOG("saveAsBmp finish");
    return result;
}

// Each page is converted straight to its final name. A failure or cancel stops the loop but keeps
// the pages already written.
int SaveImgProcess::saveAsJpeg()
{
    for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
        if (!Bmp2Jpeg(m_info.images.at(i).filePath, pageBase(i) + suffix(Format::Jpeg), m_info.quality))
            return WriteFailed;
        emit currSavePage_sig(i + 1);
    }
    return Done;
}

int SaveImgProcess::saveAsPng_Qt()
{
    for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
        QImageReader reader(m_info.images.at(i).filePath);
        const QImage image = reader.read();
        // The file passed the existence check in saveImage, so a null image means that it could
        // not be decoded or has vanished since.
        if (image.isNull())
            return NoPage;
        if (!SaveImageWhole(image, pageBase(i) + suffix(Format::Png), "png", m_info.quality))
            return WriteFailed;
        emit currSavePage_sig(i + 1);
    }
    return Done;
}

int SaveImgProcess::saveAsTiff()
{
    const int count = m_info.images.size();
    if (!m_info.merge) {
        for (int i = 0; i < count && !cancelled(); ++i) {
            const ImageInfo& page = m_info.images.at(i);
            StagedFile target(pageBase(i), suffix(Format::Tiff));
            // Bmp2Tiff reopens the staged file for writing and closes it before returning, so
            // commit() below works on a finished file. On failure the destructor of target removes
            // it, while earlier pages stay saved.
            if (!target.isValid() || !Bmp2Tiff(target.path(), page.filePath)) {
                SAVE_LOG("save %s error \n", page.filePath.toUtf8().constData());
                return WriteFailed;
            }
            if (!target.commit())
                return WriteFailed;
            emit currSavePage_sig(i + 1);
        }
        return Done;
    }

    // Declared before tif on purpose: locals are destroyed in reverse order, so on an early return
    // the TIFF is closed first and its staged file removed after that.
    StagedFile target(mergedBase(), suffix(Format::Tiff));
    // The file is closed with the pages written so far, however the loop ends.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        target.isValid() ? TIFFOpen(QFile::encodeName(target.path()).constData(), "w") : nullptr, TIFFClose);
    if (tif == nullptr) {
        SAVE_LOG("TIFFOpen Error: %s\n", target.finalPath().toUtf8().constData());
        return WriteFailed;
    }
    int written = 0;
    for (int i = 0; i < count && !cancelled(); ++i) {
        const ImageInfo& page = m_info.images.at(i);
        // ReadBMP fills in the image data's layout, so it gets a copy and the request stays
        // unchanged.
        ImageInfo info = page;
        std::unique_ptr<char[]> data(ReadBMP(page.filePath, info));
        // A page that cannot be read fails the document rather than leaving it short of the page.
        if (data == nullptr) {
            SAVE_LOG("read %s error \n", page.filePath.toUtf8().constData());
            return NoPage;
        }
        // int(i) and int(count) make temporaries because the function takes int&&, to which a
        // named int does not bind. Pages count from 0 here, but from 1 in the progress signal.
        if (!AddRawBmp2Tiff(tif.get(), int(i), int(count), reinterpret_cast<unsigned char*>(data.get()), info)) {
            SAVE_LOG("add %s to tiff error \n", page.filePath.toUtf8().constData());
            return WriteFailed;
        }
        ++written;
        emit currSavePage_sig(i + 1);
    }
    // A document without a page (stopped before the first) replaces nothing.
    if (written == 0)
        return Done;
    // TIFFClose returns nothing, so an error in the last writes can be seen only by flushing
    // first.
    const bool flushed = TIFFFlush(tif.get()) == 1;
    // The file must be closed before commit() syncs and renames it. If the flush failed, commit()
    // is not called and the destructor discards the file, leaving an old output in place.
    tif.reset();
    return flushed && target.commit() ? Done : WriteFailed;
}

int SaveImgProcess::saveAsXps()
{
    if (!m_info.merge) {
        for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
            // The package is made beside its name (the writer adds ".xps" to the base).
            StagedFile target(pageBase(i), suffix(Format::Xps));
            if (!target.isValid())
                return XpsCreateFailed;
            // The writer gets the staged path without suffix: for "/out/a.xps" that is like
            // "/out/.a-Xy12Za", and its package then lands on the staged file.
            XpsHelper xps(target.base());
            const int r = xps.SaveAsSignleXPS(m_info.images.at(i), m_info.quality);
            if (r != Done)
                return r;
            if (!target.commit())
                return XpsCreateFailed;
            emit currSavePage_sig(i + 1);
        }
        return Done;
    }

    StagedFile target(mergedBase(), suffix(Format::Xps));
    if (!target.isValid())
        return XpsCreateFailed;
    XpsHelper xps(target.base());
    // Takes the whole page list before the first AddImg; its codes, like those of the other XPS
    // calls, are passed on as the job's result.
    int r = xps.PreMerge(m_info.images, m_info.quality);
    if (r != Done)
        return r;
    for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
        r = xps.AddImg(m_info.images.at(i));
        if (r != Done) {
            xps.ClearCache();
            return r;
        }
        emit currSavePage_sig(i + 1);
    }
    // Also reached after a cancel, so the package is finished and committed with the pages added
    // so far. A failed AddImg returned earlier, after ClearCache.
    r = xps.EndMerge();
    if (r == Done && !target.commit())
        r = XpsCreateFailed;
    return r;
}

int SaveImgProcess::bmp2Jpg(QList<QString>& jpegs)
{
    if (m_info.images.isEmpty()) {
        SAVE_LOG("imgs is null");
        return WriteFailed;
    }
    if (m_tempFolder.isEmpty())
        m_tempFolder = makeWorkFolder(QStringLiteral("kovrel-save-"));
    if (m_tempFolder.isEmpty()) {
        SAVE_LOG("create temporary folder error");
        return WriteFailed;
    }
    // Named by page index in the job's own folder: page names never make paths here.
    for (int i = 0; i < m_info.images.size() && !cancelled(); ++i) {
        const QString jpeg = QStringLiteral("%1/%2.jpg").arg(m_tempFolder).arg(i);
        if (!Bmp2Jpeg(m_info.images.at(i).filePath, jpeg, m_info.quality)) {
            SAVE_LOG("saveAsOfd Bmp2Jpeg error");
            // The failed JPEG is not in the list yet, so removeTempJpegs would not delete it by
            // name.
            RemoveFile(jpeg, false);
            removeTempJpegs(jpegs);
            return WriteFailed;
        }
        // A cancel ends the loop with Done and a shorter list, for example 2 JPEGs for 5 pages.
        // Callers must therefore loop over jpegs, not over the request's images.
        jpegs.append(jpeg);
    }
    return Done;
}

void SaveImgProcess::removeTempJpegs(QList<QString>& jpegs)
{
    for (const QString& jpeg : jpegs)
        RemoveFile(jpeg, false);
    jpegs.clear();
    removeWorkFolder(m_tempFolder);
    // An empty path makes the next bmp2Jpg create a new folder instead of using the removed one.
    m_tempFolder.clear();
}

int SaveImgProcess::saveAsPdf()
{
    QList<QString> jpegs;
    // Must follow jpegs, which it refers to, so that it runs before the list is destroyed. It also
    // keeps the JPEGs until the function ends, which the merged PDF needs: their bytes are copied
    // only in writePdfFile.
    ScopeExit cleanUp([this, &jpegs]() { removeTempJpegs(jpegs); });
    const int converted = bmp2Jpg(jpegs);
    if (converted != Done)
        return converted;

    if (!m_info.merge) {
        for (int i = 0; i < jpegs.size() && !cancelled(); ++i) {
            StagedFile target(pageBase(i), suffix(Format::Pdf));
            PdfHelper pdf;
            // The order matters: the PDF is written into the staged file first and moved to its
            // final name only if that succeeded.
            if (!target.isValid() || !pdf.MakePdf(QString(target.path()), QString(jpegs.at(i))) || !target.commit())
                return WriteFailed;
            emit currSavePage_sig(i + 1);
        }
        return Done;
    }

    PdfHelper pdf;
    pdf.beginDocument();
    for (int i = 0; i < jpegs.size() && !cancelled(); ++i) {
        long length = 0;
        ImageInfo info = GetJpegInfo(jpegs.at(i), &length);
        // A page lost between conversion and here fails the document instead of leaving it out.
        if (info.height == 0) {
            SAVE_LOG("saveAsPdf jpeg unreadable: page %d", i + 1);
            return WriteFailed;
        }
        // Fails from the 1,001st page on, so a longer merged request ends as WriteFailed without a
        // document.
        if (!pdf.addJpeg(std::move(info), length, jpegs.at(i).toUtf8().constData())) {
            SAVE_LOG("saveAsPdf addJpeg error");
            return WriteFailed;
        }
        emit currSavePage_sig(i + 1);
    }
    // False when a cancel came before the first page. The WriteFailed returned then becomes
    // Cancelled in saveImage, and no output is staged.
    if (!pdf.endDocument())
        return WriteFailed;
    StagedFile target(mergedBase(), suffix(Format::Pdf));
    if (!target.isValid() || !pdf.writePdfFile(QFile::encodeName(target.path()).constData()) || !target.commit())
        return WriteFailed;
    return Done;
}

int SaveImgProcess::saveAsOfd()
{
    QList<QString> jpegs;
    ScopeExit cleanUp([this, &jpegs]() { removeTempJpegs(jpegs); });
    const int converted = bmp2Jpg(jpegs);
    if (converted != Done)
        return converted;

    // Copies just the pages that were converted, since a cancel may have cut the conversion short.
    // Names and other fields stay, while filePath is pointed at the temporary JPEG; m_info keeps
    // the original paths.
    QList<ImageInfo> pages = m_info.images.mid(0, jpegs.size());
    for (int i = 0; i < pages.size(); ++i)
        pages[i].filePath = jpegs.at(i);

    if (!m_info.merge) {
        for (int i = 0; i < pages.size() && !cancelled(); ++i) {
            // The package is made beside its name (the writer adds ".ofd" to the base).
            StagedFile target(pageBase(i), suffix(Format::Ofd));
            if (!target.isValid())
                return WriteFailed;
            OfdHelper ofd(target.base(), false);
            if (!ofd.MakeOfd({pages.at(i)}) || !target.commit())
                return WriteFailed;
            emit currSavePage_sig(i + 1);
        }
        return Done;
    }

    // The writer works in its own private folder and leaves only the package.
    StagedFile target(mergedBase(), suffix(Format::Ofd));
    if (!target.isValid())
        return WriteFailed;
    OfdHelper ofd(target.base(), false);
    if (!ofd.PreMerge(pages))
        return WriteFailed;
    int result = Done;
    for (int i = 0; i < pages.size() && !cancelled(); ++i) {
        // Unlike in the XPS writer, a failed page does not return at once: the loop ends, EndMerge
        // still closes the package, and the kept WriteFailed prevents the commit.
        if (!ofd.AddImg(i)) {
            result = WriteFailed;
            break;
        }
        emit currSavePage_sig(i + 1);
    }
    // The package holds the pages added, also after a cancel; a failed page fails the document.
    if (!ofd.EndMerge())
        result = WriteFailed;
    // Without a commit the staged package is removed on return, and a document saved earlier under
    // this name survives.
    if (result == Done && !target.commit())
        result = WriteFailed;
    return result;
}

}  // namespace kovrel
