// Save job: OCR of received pages into a text file or a searchable PDF, on a thread of its own.
#include "Document/SaveImageThread.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"
#include "Image/PageOperations.h"
#include "imaging/Bmp.h"
#include "common/ProgramRunner.h"

// Runs an OCR job on its own thread: run waits for a turn, SaveImage chooses text or searchable
// PDF and one page or all, and saveProgressReady carries the outcome back. Pages are first copied
// to TIFF under names reserved for this run, then Tesseract is started as a separate program, and
// the names are released at the end. SetSaveInfo must come before start, since run reads m_para.
// The cancel flag is looked at between steps. CheckTextOrientation is separate and asks Tesseract
// only how a page is turned.
const char* const kOcrLanguage = "chi_sim";

namespace {

// The limit applies to all save jobs together, as they share the counter g_nSaveImgThreadNum.
constexpr int kMaxWorkingJobs = 4;
constexpr int kTurnPollMs = 500;

void log3(const QString& text)
{
    OutputString(text, 3);
}

// Temporary names of one page in one run: a family of its own beside the page
// image, so that runs on the same page at the same time never share a file.
struct PageCopies {
    QString folder;
    QString stem;   // reserved: <page>_tmp, <page>_tmp-2 ...
    QString gray;   // stem.bmp
    QString tiff;   // stem.tiff
    QString bitmap;  // stem_page.bmp: a page image of another kind than BMP, as a bitmap

    // Reserves the stem, which stays taken until remove or releaseWorkStem is called; there is no
    // destructor to do it, so the object can be copied into a list without freeing the name. For
    // a_1.bmp the files are a_1_tmp.bmp, a_1_tmp.tiff and a_1_tmp_page.bmp.
    explicit PageCopies(const QString& page)
    {
        folder = QFileInfo(page).absolutePath();
        stem = reserveWorkStem(folder, fileStem(page) + "_tmp");
        gray = folder + "/" + stem + ".bmp";
        tiff = folder + "/" + stem + ".tiff";
        bitmap = folder + "/" + stem + "_page.bmp";
    }
    void remove() const
    {
        QFile::remove(tiff);
        QFile::remove(gray);
        QFile::remove(bitmap);
        // Released last, so that no other run can be given the stem while its files are still
        // being deleted.
        releaseWorkStem(folder, stem);
    }
};

QString absolute(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// The image the OCR program reads for a page: its TIFF copy (of the gray copy for text), else the page itself.
QString preparePage(const tagTImageInfo& page, const PageCopies& copies, bool text)
{
    const QString p = page.strImagePath;
    // Stays the page itself unless the gray copy is asked for and written.
    QString source = p;
    // The grey copy is a bitmap of a byte a pixel.
    const qint64 grey = static_cast<qint64>(kovrel::bmp::fileBytes(static_cast<std::uint64_t>(qMax(page.nWidth, 0)),
                                                                   static_cast<std::uint64_t>(qMax(page.nHeight, 0)), 8));
    if (text && writeWithinRoom(copies.gray, grey, [&]() { return ColorBmpToGray(page.nDpi, p, copies.gray); }))
        source = copies.gray;
    // The result may be the page's own image when no TIFF was made, so callers must not delete the
    // returned path; they clean up through PageCopies instead.
    if (SaveImageThread::SaveAsTiff(copies.tiff, source))
        return copies.tiff;
    log3(QStringLiteral("Save image to tiff format fail!"));
    return p;
}

}  // namespace

SaveImageThread::SaveImageThread(QObject* parent)
    : QThread(parent)
{
    registerImageInfoType();
}

void SaveImageThread::SetSaveInfo(const tagSaveImagePara& para)
{
    m_para = para;
}

void SaveImageThread::run()
{
    TakeWorkerTurn(g_nSaveImgThreadNum, kMaxWorkingJobs, kTurnPollMs);
    // The flag is read after the wait, so a job cancelled while it was queued does no work and
    // reports 0.
    const int outcome = g_bSaveImageCancle ? 0 : SaveImage();
    // Sent for a cancelled job as well; the receiver counts on one final report from each job.
    emit saveProgressReady(m_para.strFormat == QLatin1String("txt") ? 0 : 1, m_para.nPageCount, outcome,
                           m_para.strOutPath);
    // Must follow every TakeWorkerTurn, or the turn would stay taken and later jobs would wait for
    // it.
    ReleaseWorkerTurn(g_nSaveImgThreadNum);
}

// Gives 1 when the output was made and 0 for a blank page or an unknown format. A negative value
// comes from the single-page way only. nPageCount, not the length of listImages, decides which way
// is taken.
int SaveImageThread::SaveImage()
{
    const QString lang = QLatin1String(kOcrLanguage);
    if (m_para.strFormat == QLatin1String("txt"))
        return m_para.nPageCount > 1 ? saveAllToText(lang) : saveAsText(m_para.strOutPath, lang);
    if (m_para.strFormat == QLatin1String("search pdf"))
        return m_para.nPageCount > 1 ? saveAllToTesseractPdf(lang) : saveAsTesseractPdf(lang, m_para.strOutPath);
    return 0;
}

bool SaveImageThread::IsBlankPage(const QString& strBmp)
{
    // The leading :: is needed: without it the method would call itself.
    return ::IsBlankPage(strBmp);
}

bool SaveImageThread::ColorBmpToGray(int nDpi, const QString& strSrc, const QString& strDst)
{
    return ::ColorBmpToGray(nDpi, strSrc, strDst);
}

bool SaveImageThread::SaveAsTiff(const QString& strDst, const QString& strSrc)
{
    // Removed first, so that the file found afterwards is proof that this run wrote it.
    QFile::remove(strDst);
    return ExecuteJPEG(QStringLiteral("TIFF"), strSrc, strDst) && QFileInfo::exists(strDst);
}

// Returns the program's exit code, where 0 is success, or -1 when it could not be started or did
// not finish.
int SaveImageThread::runOcr(const QStringList& args, const QString& stderrFile)
{
    // One thread a run: up to four runs go side by side.
    const ProgramRun run =
        RunProgram(g_tesseractPath, args, g_timeLimits.ocr, stderrFile, {kovrel::kOneThreadEnvironment});
    if (!run.started || !run.finished)
        return -1;
    return run.exitCode;
}

int SaveImageThread::saveOnePage(bool text, const QString& strLang, const QString& strOutPath)
{
    // A copy, because its image path may be switched to the bitmap below while the job's own data
    // stays as given.
    tagTImageInfo page = m_para.ocrPage;
    if (text && g_bSaveImageCancle)
        return -1;
    const PageCopies copies(page.strImagePath);
    // The blank check, the grey copy and the JPEG tool read bitmaps: a PNG page (a rendered PDF page) is read as one
    // here, on the job's thread and in this run's own family of names.
    if (fileSuffix(page.strImagePath).compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
        const QImage image(page.strImagePath);
        // If the bitmap cannot be made, the job goes on with the PNG itself.
        if (!image.isNull() && saveWithinRoom(image, copies.bitmap, "BMP"))
            page.strImagePath = copies.bitmap;
    }
    // A blank page is no failure: the result is 0, Tesseract is not started and no output file is
    // made.
    if (IsBlankPage(page.strImagePath)) {
        log3(QStringLiteral("the bitmap is empty"));
        copies.remove();
        return 0;
    }
    const QString image = preparePage(page, copies, text);
    // Stays -1 unless Tesseract exits with 0, so a cancel during the preparation also ends as -1.
    int result = -1;
    if (!g_bSaveImageCancle) {
        // Tesseract adds the extension itself, so it must be taken off here: out/a.txt is passed
        // as out/a and comes back as out/a.txt.
        const QString base = absolute(removeFinalExtension(strOutPath, text ? QStringLiteral(".txt") : QStringLiteral(".pdf")));
        const QString option = text ? QStringLiteral("tessedit_create_txt=true") : QStringLiteral("tessedit_create_pdf=true");
        log3(QStringLiteral("%1 %2 %3 -l %4 --tessdata-dir %5 %6-c %7")
                 .arg(g_tesseractPath, image, base, strLang, g_tesseractData, text ? QStringLiteral(" ") : QString(), option));
        if (runOcr({absolute(image), base, QStringLiteral("-l"), strLang, QStringLiteral("--tessdata-dir"),
                    g_tesseractData, QStringLiteral("-c"), option}) == 0) {
            log3(QStringLiteral("saveastext success."));
            result = 1;
        }
    }
    if (!text)
        log3(QStringLiteral("saveastext end."));
    copies.remove();
    if (text)
        log3(QStringLiteral("saveastext end."));
    return result;
}

int SaveImageThread::saveAsText(const QString& strOutPath, const QString& strLang)
{
    log3(QStringLiteral("saveAsText begin."));
    return saveOnePage(true, strLang, strOutPath);
}

int SaveImageThread::saveAsTesseractPdf(const QString& strLang, const QString& strOutPath)
{
    log3(QStringLiteral("saveAsTesserectPdf begin."));
    return saveOnePage(false, strLang, strOutPath);
}

// Reads all pages in one Tesseract run by way of a list file with one image path a line. Blank
// pages add no line, so the output can have fewer pages than the job.
int SaveImageThread::saveAllPages(bool text, const QString& strLang)
{
    log3(text ? QStringLiteral("saveAllToText begin.") : QStringLiteral("saveAllToTessrectPdf begin."));
    QString listText;
    // Kept until the program has ended, because the list names files that belong to these entries.
    QList<PageCopies> copies;
    // With removeFiles false, only the names are released and the files stay on disk.
    auto cleanUp = [&copies](bool removeFiles) {
        for (const PageCopies& c : copies) {
            if (removeFiles)
                c.remove();
            else
                releaseWorkStem(c.folder, c.stem);
        }
    };
    const int pages = m_para.listImages.size();
    for (int i = 0; i < pages && !g_bSaveImageCancle; ++i) {
        const tagTImageInfo& page = m_para.listImages.at(i);
        if (IsBlankPage(page.strImagePath)) {
            log3(QStringLiteral("the bitmap is empty"));
        } else {
            copies.append(PageCopies(page.strImagePath));
            listText += preparePage(page, copies.last(), text) + "\n";
        }
        // The last page is left out because run sends the final report: three pages give two
        // reports here and one there, which matches a page count of 3.
        if (i < pages - 1 && !g_bSaveImageCancle)
            emit saveProgressReady(text ? 0 : 1, m_para.nPageCount, 1, m_para.strOutPath);
    }

    // One list file per run.
    EnsureWorkPath();
    const QString listStem = reserveWorkStem(g_strWorkPath, QStringLiteral("list"));
    const QString list = g_strWorkPath + "/" + listStem + ".txt";
    // Every exit after the list name was reserved goes through this, so that the list's name and
    // those of the pages are released.
    auto finish = [&](int result, bool removeFiles) {
        if (removeFiles)
            QFile::remove(list);
        releaseWorkStem(g_strWorkPath, listStem);
        cleanUp(removeFiles);
        return result;
    };
    // All pages were blank, or the job was cancelled before the first one; there is nothing for
    // Tesseract to read.
    if (listText.isEmpty())
        return finish(0, true);
    {
        QFile file(list);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text)) {
            log3(QStringLiteral("SaveText: open file false"));
            return finish(0, false);
        }
        if (text)
            log3(listText);
        // Each path as the file system names it.
        file.write(fileNameBytes(listText + "\n"));
        file.close();
        // Checked after close, when the buffered text has reached the disk.
        if (QFileInfo(list).size() <= 0) {
            log3(QStringLiteral("SaveText: list file false"));
            return finish(0, false);
        }
    }
    if (g_bSaveImageCancle)
        return finish(0, false);

    const QString base = absolute(
        removeFinalExtension(m_para.strOutPath, text ? QStringLiteral(".txt") : QStringLiteral(".pdf")));
    const QString option = text ? QStringLiteral("tessedit_create_txt=true") : QStringLiteral("tessedit_create_pdf=true");
    log3(QStringLiteral("%1 %2 %3 -l %4 --tessdata-dir %5 -c %6")
             .arg(g_tesseractPath, list, base, strLang, g_tesseractData, option));
    // A failed run gives 0 here, not the -1 of saveOnePage.
    int result = 0;
    if (runOcr({list, base, QStringLiteral("-l"), strLang, QStringLiteral("--tessdata-dir"), g_tesseractData,
                QStringLiteral("-c"), option}) == 0) {
        log3(text ? QStringLiteral("savealltotext success.") : QStringLiteral("savealltopdf success."));
        result = 1;
    }
    log3(text ? QStringLiteral("savealltotext end.") : QStringLiteral("savealltopdf end."));
    return finish(result, true);
}

int SaveImageThread::saveAllToText(const QString& strLang)
{
    return saveAllPages(true, strLang);
}

int SaveImageThread::saveAllToTesseractPdf(const QString& strLang)
{
    return saveAllPages(false, strLang);
}

// Returns 0 when the image cannot be loaded or no report was obtained, 1 when a report was read
// but shows no turn, and otherwise an angle. An upright page is therefore 1, not 0.
int SaveImageThread::CheckTextOrientation(const QString& strPath)
{
    log3(QStringLiteral("CheckTextOrientation %1 begin.").arg(strPath));
    const QImage image(strPath);
    if (image.isNull()) {
        log3(QStringLiteral("Load image fail!"));
        return 0;
    }
    const QString folder = QFileInfo(strPath).absolutePath();
    const QString tiffStem = reserveWorkStem(folder, fileStem(strPath) + "_t");
    const QString tiff = folder + "/" + tiffStem + ".tiff";
    const bool tiffWritten = saveWithinRoom(image, tiff, "tiff");
    // Without a TIFF copy, Tesseract reads the given image itself.
    const QString input = tiffWritten ? tiff : absolute(strPath);

    EnsureWorkPath();
    const QString name = removeFinalExtension(QFileInfo(strPath).fileName(), QStringLiteral(".bmp"));
    const QString stem = reserveWorkStem(g_strWorkPath, name + "_osd");
    const QString base = g_strWorkPath + "/" + stem;
    const QString errors = g_strWorkPath + "/" + stem + "_tmp.txt";
    log3(QStringLiteral("%1 %2 %3 -l osd --psm 0 --tessdata-dir %4 2>%5")
             .arg(g_tesseractPath, input, base, g_tesseractData, errors));
    int result = 0;
    // Page mode 0 makes Tesseract detect orientation and script only, without reading text. It
    // writes its report to the base name with .osd added.
    if (runOcr({input, base, QStringLiteral("-l"), QStringLiteral("osd"), QStringLiteral("--psm"), QStringLiteral("0"),
                QStringLiteral("--tessdata-dir"), g_tesseractData},
               errors) == 0) {
        QFile report(base + ".osd");
        if (!report.open(QIODevice::ReadOnly)) {
            log3(QStringLiteral("open osd file: open file false"));
        } else {
            const QByteArray bytes = report.read(1024);
            // Set before the lines are searched, so a report without an orientation line, or with
            // 0 degrees, still ends as 1.
            result = bytes.isEmpty() ? 0 : 1;
            report.close();
            for (const QString& line : QString::fromUtf8(bytes).split('\n')) {
                // The line "Orientation in degrees: 270" splits into its label and " 270"; trimmed
                // and converted, that is 270, and the result becomes 90. The values 90 and 270 are
                // exchanged, while 180 stays as it is.
                const QStringList parts = line.split(':');
                if (parts.size() < 2 || parts.at(0) != QLatin1String("Orientation in degrees"))
                    continue;
                const int degrees = parts.at(1).trimmed().toInt();
                if (degrees == 180)
                    result = 180;
                else if (degrees == 270)
                    result = 90;
                else if (degrees == 90)
                    result = 270;
                else if (degrees != 0)
                    result = degrees;
                break;
            }
            log3(QStringLiteral("check orientation success."));
        }
    }
    // Reached after success and failure alike; removing a file that was never made does nothing.
    QFile::remove(base + ".osd");
    QFile::remove(errors);
    releaseWorkStem(g_strWorkPath, stem);
    // Only the copy made here is deleted, never the caller's image.
    if (tiffWritten)
        QFile::remove(tiff);
    releaseWorkStem(folder, tiffStem);
    log3(QStringLiteral("CheckTextOrientation end."));
    return result;
}
