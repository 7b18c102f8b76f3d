// Saving an opened document: images and TIFF through the JPEG tool, PDF through one-page PDFs merged by Ghostscript, OCR jobs.
#include "Document/ImageProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

#include <errno.h>

#include "Common/Config.h"
#include "Common/FileCopy.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/ReceivedFile.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"
#include "Document/GhostScript.h"
#include "Document/SaveImageThread.h"
#include "Document/SaveNames.h"
#include "Document/SavePlacing.h"

namespace {

// Saves an opened document as images, TIFF, PDF or OFD, and starts its OCR jobs. saveFile works
// out the target names and lets writeDocument pick the way by format: straight to the target
// inside the work folder, otherwise into a private stage folder whose files are then placed one by
// one. An unchanged PDF is copied from the received file, while a changed one is merged by
// Ghostscript from one-page PDFs and page ranges of private copies. Failures gather in a
// SaveReport. runOCR hands a single page to a SaveImageThread, whose signal returns to
// UpdateSaveProgress.
bool isTiffFormat(const QString& format)
{
    return format == QLatin1String("TIF") || format == QLatin1String("TIFF");
}

bool isJpegFormat(const QString& format)
{
    return format == QLatin1String("JPG") || format == QLatin1String("JPEG");
}

// A file of zero bytes counts as not written, so a tool that reports success but leaves an empty
// file is still taken as failed.
bool nonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

}  // namespace

// Only a PNG is converted, into a BMP of the same stem beside it. When loading or writing fails,
// the original path comes back, so the caller always has an input to try.
QString ImageProcess::toolInput(const QString& image)
{
    if (fileSuffix(image).toLower() != QLatin1String("png"))
        return image;
    const QImage loaded(image);
    if (loaded.isNull())
        return image;
    const QString bmp = replaceSuffix(image, QStringLiteral("bmp"));
    return saveWithinRoom(loaded, bmp, "BMP") ? bmp : image;
}

bool ImageProcess::pageToJpeg(const QString& image, const QString& jpeg)
{
    // An older file of this name must go first, or the size check below could accept it as the
    // result of this run.
    QFile::remove(jpeg);
    if (ExecuteJPEG(QStringLiteral("JPEG"), image, jpeg) && nonEmptyFile(jpeg))
        return true;
    // The tool failed: Qt's JPEG writer is the second way; never a non-JPEG file in JPEG's place.
    const QImage loaded(image);
    if (!loaded.isNull() && saveWithinRoom(loaded, jpeg, "JPEG") && nonEmptyFile(jpeg))
        return true;
    // A broken or partial file is removed, so false also means that nothing is left at the JPEG's
    // path.
    QFile::remove(jpeg);
    return false;
}

// The document counts as changed not only after an edit but also when a page comes from a file of
// another suffix. For example, scan.pdf with a page from photo.jpg is changed, while SCAN.PDF and
// scan.pdf compare as equal.
SaveSource ImageProcess::saveSource() const
{
    SaveSource source{m_strFilePath, static_cast<int>(m_listImages.size()), IsFileChange()};
    for (const tagTImageInfo& r : qAsConst(m_listImages)) {
        if (fileSuffix(r.strFilePath).toUpper() != fileSuffix(m_strFilePath).toUpper())
            source.changed = true;
    }
    return source;
}

// True means that this call added no failure to the report. The caller may pass a report that
// already holds failures of earlier saves, so the count is compared with the one at the start.
bool ImageProcess::saveFile(const QString& path, const QString& format, const SaveFolder* folder,
                            const QStringList* replaceable, SaveReport* report)
{
    SaveReport own;
    SaveReport& told = report != nullptr ? *report : own;
    const int failedBefore = told.failed.size();
    const SaveSource source = saveSource();
    const QStringList files = savedFiles(path, format, source);
    // With no file to write there is nothing that can fail, and the save counts as done.
    if (files.isEmpty())
        return true;
    const QString named = savedName(path, format);
    const bool plain = savesAsReceived(source, format);
    if (folder == nullptr && inWorkFolder(named)) {
        // roomRefusals is read before and after the writing: a changed value means that a write
        // was refused for lack of room, which is how NoRoom is told from Other.
        const quint64 refusals = roomRefusals();
        if (writeDocument(named, format, plain))
            told.written += files;
        else
            told.fail(files, roomRefusals() != refusals ? SaveFault::NoRoom : SaveFault::Other);
        return told.failed.size() == failedBefore;
    }
    // Declared outside the block below because folder may point to it until saveStaged has
    // returned.
    SaveFolder opened;
    if (folder == nullptr) {
        if (!opened.open(folderOfPath(named))) {
            told.fail(files, faultOfError(errno));
            return false;
        }
        folder = &opened;
    }
    saveStaged(named, format, plain, files, *folder, replaceable, told);
    return told.failed.size() == failedBefore;
}

// The order of the cases matters: OFD and the changed PDF leave first, then every format that is
// not PDF, so that what reaches the end is a PDF to be saved as it was received.
bool ImageProcess::writeDocument(const QString& path, const QString& format, bool plain)
{
    const QString ofdName = removeFinalExtension(QFileInfo(path).fileName(), QStringLiteral(".ofd"));
    if (format == QLatin1String("OFD"))
        return SaveAsOfd(path, ofdName, -1);
    if (format == QLatin1String("PDF") && !plain)
        return SaveMixPDFFile(path);
    if (format != QLatin1String("PDF"))
        return SaveToImage(m_strFilePath, path, format);
    const QString copy = receivedCopy();
    if (copy.isEmpty())
        return false;
    const bool copied = replaceByCopy(copy, path);
    // The private copy goes whether or not the target could be written.
    QFile::remove(copy);
    return copied;
}

// Nothing is placed at the destination until the whole document has been written to the stage. If
// writing fails, all files are reported as failed and the destination is not touched.
void ImageProcess::saveStaged(const QString& path, const QString& format, bool plain, const QStringList& files,
                              const SaveFolder& folder, const QStringList* replaceable, SaveReport& report)
{
    EnsureWorkPath();
    const QString stage = g_strWorkPath + "/" + reserveStem(QStringLiteral("save"));
    if (!QDir().mkdir(stage)) {
        // The folder that failed here is in the work path, not at the destination, so any cause
        // but lack of room is reported as Other.
        report.fail(files, faultOfError(errno) == SaveFault::NoRoom ? SaveFault::NoRoom : SaveFault::Other);
        return;
    }
    // The files are made under their own names in the private folder; a refusal for room there says why none is.
    const quint64 refusals = roomRefusals();
    if (writeDocument(stage + "/" + QFileInfo(path).fileName(), format, plain)) {
        // The stage holds the files under the same final names as the targets, so each is found by
        // its file name alone. One that cannot be placed does not stop the others.
        for (const QString& file : files) {
            FtpFd written;
            const bool placed =
                folder.place(stage + "/" + QFileInfo(file).fileName(), file, replaceable, report, &written);
            // Saved over the received file itself: the document's file is now this one.
            if (placed && written.valid() && file == m_strFilePath)
                setReceivedFacts(factsOfFile(written.get()));
        }
    } else {
        report.fail(files, roomRefusals() != refusals ? SaveFault::NoRoom : SaveFault::Other);
    }
    // Hidden files are listed too, because rmdir removes only an empty folder.
    for (const QString& name : QDir(stage).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        QFile::remove(stage + "/" + name);
    QDir().rmdir(stage);
}

QString ImageProcess::receivedCopy()
{
    ReceivedFile file;
    // The name may hold another file by now. Unless it is still the file whose facts the document
    // keeps, no copy is made, and the empty result makes the callers give up.
    if (!file.open(m_receivedRoot, m_strFilePath) || !file.facts().sameFile(receivedFacts()))
        return QString();
    EnsureWorkPath();
    const QString copy =
        g_strWorkPath + "/" + reserveStem(workStem(QStringLiteral("copy"))) + "." + fileSuffix(m_strFilePath);
    return file.copyTo(copy) ? copy : QString();
}

bool ImageProcess::SaveToImage(const QString& /*source*/, const QString& path, const QString& format)
{
    if (m_listImages.isEmpty())
        return false;
    const bool several = m_listImages.size() > 1;
    // The files written, one for all pages or one per page (SaveNames.h).
    const QStringList outs = savedFiles(path, format, saveSource());
    if (outs.isEmpty())
        return true;

    // All pages go into one TIFF. A single page is given to the tool directly; three pages become
    // a text file of three lines, one path a line, and the tool gets that list as its input.
    if (isTiffFormat(format)) {
        const QString stem = reserveStem(workStem(QStringLiteral("save")));
        const QString tiff = g_strWorkPath + "/" + stem + ".tiff";
        QFile::remove(tiff);
        QString input;
        QString list;
        if (!several) {
            input = toolInput(m_listImages.constFirst().strImagePath);
        } else {
            list = g_strWorkPath + "/" + reserveStem(QStringLiteral("tifflist")) + ".txt";
            QFile::remove(list);
            QFile file(list);
            if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
                OutputString(QStringLiteral("SaveText: open file false"), 3);
                return false;
            }
            QString text;
            for (const tagTImageInfo& r : qAsConst(m_listImages))
                text += toolInput(r.strImagePath) + "\n";
            // Each path as the file system names it.
            const QByteArray bytes = fileNameBytes(text);
            OutputString(QStringLiteral("SaveText: %1").arg(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))),
                         3);
            const bool written = file.write(bytes) == bytes.size();
            file.close();
            // A short or empty list would lose pages, so the save ends before the tool is started.
            if (!written || !nonEmptyFile(list)) {
                OutputString(QStringLiteral("SaveText: list file false"), 3);
                QFile::remove(list);
                return false;
            }
            input = list;
        }
        // The tool writes to the work folder, and the target is replaced only after it succeeded,
        // so a failed run leaves an existing target as it was.
        bool ok = ExecuteJPEG(format, input, tiff) && replaceByCopy(tiff, outs.constFirst());
        QFile::remove(tiff);
        if (!list.isEmpty())
            QFile::remove(list);
        return ok;
    }

    if (isJpegFormat(format)) {
        const QString stem = reserveStem(workStem(QStringLiteral("save")));
        for (int i = 0; i < m_listImages.size(); ++i) {
            // Pages 0 and 1 of several become stem_0.jpeg and stem_1.jpeg; a single page is
            // stem.jpg.
            const QString jpeg = several ? g_strWorkPath + "/" + stem + "_" + QString::number(i) + ".jpeg"
                                         : g_strWorkPath + "/" + stem + ".jpg";
            // When there are fewer names than pages, the first name stands in.
            const QString out = outs.value(i, outs.constFirst());
            QFile::remove(jpeg);
            const QString image = toolInput(m_listImages.at(i).strImagePath);
            if (!ExecuteJPEG(format, image, jpeg)) {
                QFile::remove(jpeg);
                // The first page that fails ends the save. Files of earlier pages have been
                // written by then, and stay.
                return false;
            }
            const bool copied = replaceByCopy(jpeg, out);
            QFile::remove(jpeg);
            if (!copied)
                return false;
        }
        return true;
    }

    // The remaining formats are written by Qt, without the JPEG tool. The format name is passed in
    // lower case, for example PNG as png.
    const QString lower = format.toLower();
    bool result = false;
    for (int i = 0; i < m_listImages.size(); ++i) {
        const QImage image(m_listImages.at(i).strImagePath);
        if (image.isNull())
            continue;
        if (!isSupportedImageFormat(lower)) {
            XMessageBox(GetString(80), 0, 0);
            return false;
        }
        result = saveWithinRoom(image, outs.value(i, outs.constFirst()), lower.toLatin1().constData());
    }
    return result;
}

// Turns one page into a PDF of its own. The path in pdf is set only on success, and the caller
// then owns that file.
bool ImageProcess::ConvertOnePage(const tagTImageInfo& page, QString& pdf)
{
    QString img = page.strImagePath;
    if (fileSuffix(page.strFilePath).toLower() == QLatin1String("pdf")) {
        // The image of a page from a PDF is turned into a bitmap before the JPEG step; if that
        // fails, the image is used as it is.
        const QString bmp = replaceSuffix(img, QStringLiteral("bmp"));
        const QImage image(img);
        if (!image.isNull() && saveWithinRoom(image, bmp, "BMP"))
            img = bmp;
    }
    const QString jpeg = replaceSuffix(img, QStringLiteral("jpg"));
    const bool converted = pageToJpeg(img, jpeg);
    const QString onePage =
        g_strWorkPath + "/" + reserveStem(workStem("page" + QString::number(page.nPage))) + ".pdf";
    // Without a JPEG, Ghostscript gets the page image itself, so a failed conversion does not yet
    // lose the page.
    const bool ok = m_pGhostScript->SaveImgToPDF({converted ? jpeg : page.strImagePath}, onePage);
    if (converted)
        QFile::remove(jpeg);
    if (ok)
        pdf = onePage;
    return ok;
}

// Builds the merge list in page order, joining neighbouring pages of one source. With pages 1 to 4
// of the received PDF and only page 3 edited, the list is copy "1,2", the one-page PDF "1", then
// copy "4".
bool ImageProcess::mixedPdfList(QList<tagPageInfo_t>& list, QString& copy)
{
    tagPageInfo_t last;
    for (const tagTImageInfo& r : qAsConst(m_listImages)) {
        // A page is rendered anew when it was changed, has less than 300 dpi or is not of type
        // PDF. If that fails, it falls through to its received file.
        if (r.bChanged || r.nDpi < 300 || r.strType != QLatin1String("PDF")) {
            QString onePage;
            if (ConvertOnePage(r, onePage)) {
                last = {onePage, QStringLiteral("1")};
                list.append(last);
                continue;
            }
        }
        // Not converted: the page comes from its received file, read from a private copy.
        if (r.strFilePath == m_strFilePath && copy.isEmpty())
            copy = receivedCopy();
        const QString source = r.strFilePath == m_strFilePath ? copy : r.strFilePath;
        // No private copy could be made. The entries listed so far stay in list for the caller to
        // clean up.
        if (source.isEmpty())
            return false;
        // Only the last entry may be extended; adding a page to an earlier one would change the
        // page order.
        if (list.isEmpty() || last.strFile != source) {
            last = {source, QString::number(r.nPage)};
            list.append(last);
        } else {
            QString pages = last.strPages;
            if (!pages.isEmpty())
                pages += ",";
            pages += QString::number(r.nPage);
            last.strPages = pages;
            list.last().strPages = pages;
        }
    }
    return true;
}

bool ImageProcess::SaveMixPDFFile(const QString& path)
{
    if (m_pGhostScript == nullptr)
        m_pGhostScript = new GhostScript;
    QList<tagPageInfo_t> list;
    QString copy;
    // list and copy are filled even when this returns false, so the clean-up below runs in both
    // cases, and only the merge is skipped.
    const bool listed = mixedPdfList(list, copy);
    const bool result = listed && m_pGhostScript->MergePDF(list, path);
    // The one-page PDFs and the copy go; received files stay.
    for (const tagPageInfo_t& entry : list) {
        // A page that was not converted may name another received file directly as its source;
        // such a file must survive the clean-up.
        bool received = false;
        for (const tagTImageInfo& r : qAsConst(m_listImages))
            received = received || r.strFilePath == entry.strFile;
        if (!received)
            QFile::remove(entry.strFile);
    }
    if (!copy.isEmpty())
        QFile::remove(copy);
    return result;
}

// Unlike SaveMixPDFFile, this converts no page: changed pages are left out, and the others are
// taken from their files as ranges such as "1,2,5".
bool ImageProcess::MergePDFFile(const QString& path)
{
    if (path.isEmpty() || m_listImages.isEmpty())
        return false;
    if (m_pGhostScript == nullptr)
        m_pGhostScript = new GhostScript;
    QList<tagPageInfo_t> list;
    QString copy;
    for (const tagTImageInfo& r : qAsConst(m_listImages)) {
        if (r.bChanged)
            continue;
        // The received file is read from a private copy.
        if (r.strFilePath == m_strFilePath && copy.isEmpty())
            copy = receivedCopy();
        const QString source = r.strFilePath == m_strFilePath ? copy : r.strFilePath;
        if (source.isEmpty()) {
            QFile::remove(copy);
            return false;
        }
        if (list.isEmpty() || list.last().strFile != source)
            list.append({source, QString::number(r.nPage)});
        else
            list.last().strPages += "," + QString::number(r.nPage);
    }
    const bool result = m_pGhostScript->MergePDF(list, path);
    if (!copy.isEmpty())
        QFile::remove(copy);
    return result;
}

// Writes the first page only. It goes through a JPEG made by Qt, or is given to Ghostscript as it
// is when that JPEG cannot be made.
bool ImageProcess::SaveImageToPDF(const QString& path)
{
    if (m_listImages.isEmpty())
        return false;
    const tagTImageInfo& first = m_listImages.constFirst();
    const QString jpeg = g_strWorkPath + "/" + reserveStem(workStem(QStringLiteral("first"))) + ".jpeg";
    const QImage image(first.strImagePath);
    bool result = false;
    if (!image.isNull() && saveWithinRoom(image, jpeg, "JPEG") && nonEmptyFile(jpeg)) {
        result = m_pGhostScript->SaveImgToPDF({jpeg}, path);
        QFile::remove(jpeg);
    } else {
        QFile::remove(jpeg);
        result = m_pGhostScript->SaveImgToPDF({first.strImagePath}, path);
    }
    return result;
}

// page counts from 0 over the pages whose image file exists: if the first of three images is
// missing, page 1 selects the third. Returns nullptr when there is no such page.
SaveImageThread* ImageProcess::runOCR(int mode, const QString& path, int page)
{
    // Mode 0 asks for text; any other value gives a searchable PDF.
    const QString modeText = mode == 0 ? QStringLiteral("txt") : QStringLiteral("search pdf");
    int counted = 0;
    bool found = false;
    tagTImageInfo selected;
    for (const tagTImageInfo& r : qAsConst(m_listImages)) {
        if (!QFileInfo::exists(r.strImagePath))
            continue;
        if (counted == page) {
            // A PNG page is read as a bitmap by the job, on its own thread: the window never waits for it.
            selected = r;
            found = true;
            break;
        }
        ++counted;
    }
    if (!found)
        return nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_nFinishCount = 0;
    }
    tagSaveImagePara para;
    // A count of 1 makes the job take its single-page way, which reads ocrPage rather than
    // listImages.
    para.nPageCount = 1;
    para.strOutPath = path;
    para.strFormat = modeText;
    para.ocrPage = selected;
    para.listImages = {selected};
    SaveImageThread* job = new SaveImageThread(this);
    job->SetSaveInfo(para);
    connect(job, SIGNAL(saveProgressReady(int, int, int, QString)), this,
            SLOT(UpdateSaveProgress(int, int, int, QString)));
    // The job deletes itself once it has finished, so the returned pointer must not be used after
    // that.
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start(QThread::InheritPriority);
    return job;
}

// Receives the job's reports: mode is 0 for text and 1 for PDF, and iRet is 1 for done, 0 for a
// blank page or nothing done, and negative for a failure.
void ImageProcess::UpdateSaveProgress(int mode, int total, int iRet, QString strResult)
{
    int finished = 0;
    {
        QMutexLocker lock(&m_mutex);
        finished = ++m_nFinishCount;
    }
    // A cancelled job ends here without OCREnd_sig, and the flag is cleared so that it does not
    // stop the next job.
    if (g_bSaveImageCancle) {
        g_bSaveImageCancle = false;
        return;
    }
    // Only finished text is passed on with its path. A PDF, a blank page and a failure all send
    // empty strings.
    if (iRet >= 1 && mode == 0 && !m_listImages.isEmpty())
        emit OCREnd_sig(m_listImages.constFirst().strFilePath, strResult);
    else
        emit OCREnd_sig(QString(), QString());
    if (finished <= total)
        OutputString(QStringLiteral("finish %1, total %2").arg(finished).arg(total), 3);
    // With runOCR's total of 1, the first report is also the last. The box appears for a negative
    // result only, so a blank page shows none.
    if (finished >= total) {
        g_bSaveImageCancle = false;
        if (iRet < 0)
            XMessageBox(GetString(116), 0, 0);
    }
}
