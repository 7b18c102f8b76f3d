// What the parts of the browser (its model and its widget) share: its texts, listed types, bounds and small helpers.
#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/RootFolder.h"
#include "Document/ImageProcess.h"
#include "Gui/PageImage.h"

namespace filelist {

constexpr int kTextDelete = 6;
constexpr int kTextFile = 7;
constexpr int kTextView = 11;
constexpr int kTextUp = 20;
constexpr int kTextFileName = 22;
constexpr int kTextSaving = 55;
constexpr int kTextRunning = 56;
constexpr int kTextClose = 57;
constexpr int kTextLoading = 59;
constexpr int kTextPages = 66;
constexpr int kTextSize = 77;
constexpr int kTextType = 78;
constexpr int kTextFolder = 106;
constexpr int kTextPrompt = 122;
constexpr int kTextNotDeletable = 123;

inline const char* const kTimeFormat = "yyyy-MM-dd-hh:mm:ss";
inline const char* const kSaveFilter = "BMP Image(*.bmp);;TIFF Image(*.tiff);;JPG Image(*.jpg);;OFD files(*.ofd);;PDF files(*.pdf)";

// Suffixes a refresh lists; an upload also takes BMP.
inline const QStringList kListedTypes{"JPG", "TIFF", "TIF", "JPEG", "PDF"};
inline const QStringList kUploadTypes{"JPG", "BMP", "PDF", "TIFF", "JPEG", "TIF"};
inline const QStringList kImageTypes{"BMP", "TIFF", "PNG", "TIF", "JPEG", "JPG"};

// How often the records are looked at for changes to write, at least; a write that took long waits ten times as long.
constexpr int kRecordsCheckMs = 2000;
constexpr int kRecordsWriteShare = 10;

// Items a listing hands to the GUI thread in one step at most, and the time a step takes before it ends (files to
// open take longer than files shown from their records): rows go in a few steps, each a moment of the window's time.
constexpr int kFilesPerStep = 512;
constexpr int kStepMs = 40;

// The parent as the browser computes it: "" for "", "/" or a folder right under "/".
inline QString parentFolder(const QString& dir)
{
    if (dir.isEmpty() || dir == QLatin1String("/"))
        return QString();
    QString folder = dir;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? folder.left(slash) : QString();
}

inline int hundredBytes(qint64 bytes)
{
    return static_cast<int>(bytes / 100.0 + 0.5);
}

// Image file of a document's first page: its thumbnail and the page view both show it.
inline QString firstPagePath(const ImageProcess* process)
{
    return process->m_listImages.isEmpty() ? QString() : process->m_listImages.first().strImagePath;
}

// The first page the processing thread decoded for the views, given up by the document.
inline PreparedPage takePreparedPage(ImageProcess* process)
{
    const std::shared_ptr<const PreparedPage> prepared = std::move(process->m_preparedFirstPage);
    process->m_preparedFirstPage.reset();
    return prepared ? *prepared : PreparedPage();
}

// Runs item(i) for i from `from` on, in one step of the GUI thread: at most kFilesPerStep of them, and no more once
// the step has taken kStepMs (at least one). The i it ended before.
inline int inStep(int from, int end, const std::function<void(int)>& item)
{
    QElapsedTimer took;
    took.start();
    const int last = qMin(end, from + kFilesPerStep);
    int i = from;
    while (i < last && (i == from || took.elapsed() < kStepMs))
        item(i++);
    return i;
}

inline void logAdding(const QString& path, bool folder, bool upload)
{
    OutputString(QStringLiteral("AddtoList, file name=%1, idFolder=%2, isShow=%3")
                     .arg(path)
                     .arg(folder ? 1 : 0)
                     .arg(upload ? 1 : 0),
                 3);
}

// The last change of a received file as the browser shows it.
inline QString modifiedTime(const FileFacts& facts)
{
    return facts.modified.toString(QLatin1String(kTimeFormat));
}

}  // namespace filelist
