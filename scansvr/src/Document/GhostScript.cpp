// Ghostscript and the PDF reader, run by their paths in the program table: page rendering to PNG, PDF merging, page counts; image-only PDFs.
#include "Document/GhostScript.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include "common/FolderRoom.h"
#include "common/ProgramPaths.h"
#include "imaging/PageBounds.h"

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "Writers/ImagePdf.h"

namespace {

// The first bytes of every PDF file.
const QByteArray kPdfHeader = QByteArrayLiteral("%PDF-");

// An input path as one argument that can never be taken for an option.
QString inputArg(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// An output path for -o: absolute, with "%" doubled so that Ghostscript does
// not read it as a page number template.
QString outputArg(const QString& path)
{
    QString out = QFileInfo(path).absoluteFilePath();
    out.replace(QLatin1String("%"), QLatin1String("%%"));
    return out;
}

// Runs an outside program of the table by its absolute path, logging the command first.
ProgramRun runTool(kovrel::Program program, const QStringList& args, int timeoutMs)
{
    const QString path = QString::fromStdString(kovrel::programPath(program));
    OutputString(QStringLiteral("%1 %2").arg(path, args.join(' ')), 3);
    return RunProgram(path, args, timeoutMs);
}

ProgramRun runGhostscript(const QStringList& args, int timeoutMs)
{
    return runTool(kovrel::Program::Ghostscript, args, timeoutMs);
}

// What Ghostscript says, whatever its exit status, when a page has no image. It could not make a file of its own
// (the page image, its temporary or scratch files) or open its device: that says nothing of the page. Or it could
// not draw the page: it ran short of memory (its own VMerror, or its PNG writer's), or the page is missing from its
// output; a later run may draw it. Looked for in this order: a page image it cannot make is "missing" too. The
// errors it repairs while drawing a damaged page ("Output may be incorrect") leave the page as the file gives it.
struct NotDrawnWords {
    const char* words;  // in lower case
    OpenCause cause;
    bool pageAlone;  // a failure of the page alone
};
const NotDrawnWords kNotDrawn[] = {
    {"could not open the file", OpenCause::WorkFileFailed, false},
    {"could not open temporary file", OpenCause::WorkFileFailed, false},
    {"could not open the scratch file", OpenCause::WorkFileFailed, false},
    {"unable to open the initial device", OpenCause::ProgramFailed, false},
    {"vmerror", OpenCause::OutOfMemory, true},
    {"out of memory", OpenCause::OutOfMemory, true},
    {"insufficient memory", OpenCause::OutOfMemory, true},
    {"page will be missing", OpenCause::ProgramFailed, true},
};

// What Ghostscript said in its run of a page it has no image of (null: nothing), and the line that says so.
const NotDrawnWords* saidNotDrawn(const ProgramRun& run, QString* line)
{
    // Each text is put in lower case once (byte for byte: a word is found at its place in the text); the words are
    // looked for in the order of the table.
    const QByteArray* const texts[] = {&run.output, &run.errors};
    const QByteArray lower[] = {run.output.toLower(), run.errors.toLower()};
    for (const NotDrawnWords& said : kNotDrawn) {
        for (int i = 0; i < 2; ++i) {
            const int at = lower[i].indexOf(said.words);
            if (at < 0)
                continue;
            const QByteArray& text = *texts[i];
            const int from = text.lastIndexOf('\n', at) + 1;
            const int to = text.indexOf('\n', at);
            *line = QString::fromLatin1(text.mid(from, to < 0 ? -1 : to - from).trimmed());
            return &said;
        }
    }
    return nullptr;
}

// Whether the file starts as a PDF does. Ghostscript runs whatever comes
// before the header as PostScript, so nothing may.
bool startsAsPdf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(kPdfHeader.size()) == kPdfHeader;
}

}  // namespace

int GhostScript::OpenDocument(const QString& pdf)
{
    m_strDocPath = pdf;
    m_cause = OpenCause::WorkFileFailed;
    if (!QFileInfo(pdf).isFile())
        return 0;
    // The count comes from a PDF reader, never from what a document prints when it runs.
    if (!startsAsPdf(pdf)) {
        OutputString(QStringLiteral("OpenDocument: not a PDF file %1").arg(pdf), 3);
        m_cause = OpenCause::BeyondBounds;
        return 0;
    }
    const ProgramRun run =
        runTool(kovrel::Program::Qpdf, {QStringLiteral("--show-npages"), inputArg(pdf)}, g_timeLimits.pageCount);
    if (run.timedOut) {
        OutputString(QStringLiteral("OpenDocument: no page count within %1 s").arg(g_timeLimits.pageCount / 1000), 3);
        m_cause = OpenCause::OutOfTime;
        return 0;
    }
    if (!run.finished) {
        m_cause = OpenCause::ProgramFailed;
        return 0;
    }
    // From here on the reader ran: what it says is about the file. Status 3: it repaired the file on the way and
    // says so.
    m_cause = OpenCause::NotValid;
    if (run.exitCode != 0 && run.exitCode != 3)
        return 0;
    bool ok = false;
    const qint64 count = QString::fromLatin1(run.output).trimmed().toLongLong(&ok);
    if (!ok || count <= 0)
        return 0;
    using kovrel::imaging::kMaxPagesPerFile;
    if (count > kMaxPagesPerFile) {
        OutputString(QStringLiteral("OpenDocument: %1 pages, more than %2").arg(count).arg(kMaxPagesPerFile), 3);
        m_cause = OpenCause::BeyondBounds;
        return 0;
    }
    m_cause = OpenCause::Done;
    return static_cast<int>(count);
}

bool GhostScript::StartConvert(const QString& imagePath, int, int)
{
    m_strImagePath = imagePath;
    return true;
}

qint64 GhostScript::pageImageBound()
{
    constexpr qint64 kRowBytes = 1 + qint64(kPageWidth) * 3;
    constexpr qint64 kRows = kRowBytes * kPageHeight;
    // A stored deflate block holds 65535 bytes behind 5 bytes of header; 64 KiB for the PNG's chunks.
    return kRows + (kRows / 65535 + 1) * 5 + 65536;
}

bool GhostScript::ConvertPageToImg(QString& image, int /*first*/, int page, QSize& size)
{
    const QFileInfo pattern(m_strImagePath);
    QString name = pattern.fileName();
    name.replace(QLatin1String("%d"), QString::number(page));
    const QString target = pattern.path() + "/" + name;
    RenderEnd end = renderPage(target, page, size);
    // A run that ends without a page image, or in which Ghostscript says it could not draw the page or open its
    // device or file, or that a signal ended, may have met a trouble of its own moment: the page is rendered once
    // more at once, and the second run's end is the page's. A hang is not: its time would be spent twice.
    if (end.again) {
        // A page Ghostscript ran through without drawing, or that ended it, is no outside program's failure: the log
        // says what it was.
        const QString why = end.pageAlone ? QStringLiteral("Ghostscript could not draw it")
                                          : QString::fromLatin1(causeName(end.cause));
        OutputString(QStringLiteral("ConvertPageToImg: page %1 not drawn (%2), rendered once more").arg(page).arg(why),
                     3);
        end = renderPage(target, page, size);
    }
    m_cause = end.cause;
    m_pageAlone = end.cause != OpenCause::Done && end.pageAlone;
    if (m_cause == OpenCause::Done) {
        image = target;
        return true;
    }
    OutputString(QStringLiteral("%1: page %2 not rendered (%3%4)")
                     .arg(GetString(109), QString::number(page), QString::fromLatin1(causeName(m_cause)),
                          m_pageAlone ? QStringLiteral(", the page alone") : QString()),
                 3);
    return false;
}

GhostScript::RenderEnd GhostScript::renderPage(const QString& target, int page, QSize& size) const
{
    const ProgramRun run = runGhostscript(
        {QStringLiteral("-q"), QStringLiteral("-r200"), QStringLiteral("-dSAFER"),
         QStringLiteral("-g%1x%2").arg(kPageWidth).arg(kPageHeight), QStringLiteral("-dPDFFitPage"), QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=png16m"),
         QStringLiteral("-dNOPAUSE"), QStringLiteral("-o"), outputArg(target),
         QStringLiteral("-dFirstPage=%1").arg(page), QStringLiteral("-dLastPage=%1").arg(page),
         inputArg(m_strDocPath)},
        g_timeLimits.pageRender);
    // Success needs the page image as well as the exit status, and Ghostscript's word that it drew the page.
    const QSize rendered = QImageReader(target).size();
    QString said;
    const NotDrawnWords* notDrawn = saidNotDrawn(run, &said);
    RenderEnd end;
    if (run.finished && run.exitCode == 0 && rendered.isValid() && notDrawn == nullptr) {
        size = rendered;
        return end;
    }
    // A run that did not start, that found its file system full, or in which Ghostscript says it could not make its
    // own file or open its device, says nothing of the page: the opening fails, to be tried again. A page it hangs
    // on, that ends it on a signal, or that floods its output, is the page's own, as one it runs through without an
    // image: the document opens without it. A hang or a flood is not run again (it would cost its time again); a
    // signal may be of its moment (the out-of-memory killer), and is.
    const qint64 free = kovrel::fileSystemFreeBytes(QFile::encodeName(QFileInfo(target).absolutePath()).toStdString());
    if (run.timedOut) {
        OutputString(QStringLiteral("ConvertPageToImg: page %1 not rendered within %2 s")
                         .arg(page)
                         .arg(g_timeLimits.pageRender / 1000),
                     3);
        end = {OpenCause::OutOfTime, false, true};
    } else if (!run.started) {
        end.cause = OpenCause::ProgramFailed;
    } else if (free >= 0 && free < pageImageBound()) {
        OutputString(QStringLiteral("ConvertPageToImg: page %1 failed with %2 bytes free").arg(page).arg(free), 3);
        end.cause = OpenCause::NoRoomNow;
    } else if (run.signal != 0) {
        OutputString(
            QStringLiteral("ConvertPageToImg: page %1 ended Ghostscript on signal %2").arg(page).arg(run.signal), 3);
        end = {OpenCause::ProgramFailed, true, true};
    } else if (!run.finished) {
        OutputString(QStringLiteral("ConvertPageToImg: page %1 stopped for more output than is kept").arg(page), 3);
        end = {OpenCause::NotValid, false, true};
    } else if (notDrawn != nullptr) {
        OutputString(QStringLiteral("ConvertPageToImg: page %1 not drawn, Ghostscript says: %2").arg(page).arg(said),
                     3);
        end = {notDrawn->cause, true, notDrawn->pageAlone};
    } else {
        end = {OpenCause::NotValid, true, true};
    }
    QFile::remove(target);
    return end;
}

bool GhostScript::MergePDF(const QList<tagPageInfo_t>& list, const QString& out)
{
    if (list.isEmpty())
        return false;
    // The result goes to a file beside out that replaces it only when complete.
    const QFileInfo target(out);
    QTemporaryFile part(target.absolutePath() + "/.merge-XXXXXX.pdf");
    if (!part.open())
        return false;
    part.close();
    QStringList args{QStringLiteral("-q"), QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dNOPAUSE"),
                     QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"), QStringLiteral("-o"),
                     outputArg(part.fileName())};
    qint64 inputs = 0;
    for (const tagPageInfo_t& entry : list) {
        // Each file brings only the pages its entry stands for.
        const QString pages = entry.strPages.isEmpty() ? QStringLiteral("1-") : entry.strPages;
        args << QStringLiteral("-sPageList=%1").arg(pages) << inputArg(entry.strFile);
        inputs += QFileInfo(entry.strFile).size();
    }
    // Ghostscript passes the pages' JPEG data through and writes other content again: twice the inputs and a MiB
    // are held for the result in the working folder.
    constexpr qint64 kMergeOverhead = qint64(1) << 20;
    const bool merged = writeWithinRoom(part.fileName(), 2 * inputs + kMergeOverhead, [&]() {
        const ProgramRun run = runGhostscript(args, g_timeLimits.merge);
        return run.finished && run.exitCode == 0 && QFileInfo(part.fileName()).size() > 0;
    });
    if (!merged)
        return false;
    if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(out).constData()) != 0)
        return false;
    part.setAutoRemove(false);
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther);
    return true;
}

bool GhostScript::SaveImgToPDF(const QStringList& images, const QString& path)
{
    for (const QString& file : images) {
        QImageReader reader(file);
        // Only JPEG data may be embedded as JPEG.
        if (reader.format() != "jpeg") {
            OutputString(QStringLiteral("SaveImgToPDF: not a JPEG file %1").arg(file), 3);
            return false;
        }
        const QImage image = reader.read();
        if (image.isNull())
            return false;
        const int dpi = static_cast<int>(image.dotsPerMeterX() * 25.4 / 1000 + 0.5);
        QFile jpeg(file);
        if (!jpeg.open(QIODevice::ReadOnly))
            return false;
        const qint64 length = jpeg.size();
        jpeg.close();
        _ST_PDF* doc = PDF_BeginDocument(static_cast<unsigned long>(image.width()),
                                         static_cast<unsigned long>(image.height()));
        if (doc == nullptr)
            return false;
        const QByteArray jpegPath = QFile::encodeName(file);
        const QByteArray pdfPath = QFile::encodeName(path);
        if (PDF_AddJpeg(doc, static_cast<unsigned long>(image.width()), static_cast<unsigned long>(image.height()),
                        static_cast<unsigned long>(qMax(dpi, 0)), static_cast<unsigned long>(length),
                        jpegPath.constData(), image.depth() < 24 ? PDF_GRAY : PDF_COLOR) != PDF_OK) {
            OutputString(QStringLiteral("PDF_AddJpeg fail."), 3);
            PDF_Free(doc);
            return false;
        }
        unsigned long total = 0;
        if (PDF_EndDocument(doc, &total) != PDF_OK) {
            OutputString(QStringLiteral("PDF_EndDocumen fail."), 3);
            PDF_Free(doc);
            return false;
        }
        // Its bytes are known before it is written.
        WorkRoom room;
        if (inWorkFolder(path) && !room.hold(path, static_cast<qint64>(total))) {
            PDF_Free(doc);
            return false;
        }
        if (PDF_ToFile(doc, total, pdfPath.constData()) != PDF_OK) {
            OutputString(QStringLiteral("PDF_ToFile fail."), 3);
            return false;
        }
    }
    OutputString(QStringLiteral("SaveImageToPdf end."), 3);
    return true;
}
