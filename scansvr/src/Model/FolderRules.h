// What the browser's model keeps to: the types it lists, the bounds of a listing's steps, and small helpers of its
// rows and documents.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/RootFolder.h"
#include "Document/ImageProcess.h"
#include "Image/PageImage.h"

namespace foldermodel {

inline const char* const kTimeFormat = "yyyy-MM-dd-hh:mm:ss";

// Suffixes a refresh lists; an upload also takes BMP.
inline const QStringList kListedTypes{"JPG", "TIFF", "TIF", "JPEG", "PDF"};
inline const QStringList kUploadTypes{"JPG", "BMP", "PDF", "TIFF", "JPEG", "TIF"};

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
    return facts.modified.toLocalTime().toString(QLatin1String(kTimeFormat));
}

}  // namespace foldermodel
