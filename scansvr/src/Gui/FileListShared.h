// What the parts of the browser share: its texts, icons, table columns, listed types and small helpers.
#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QTableWidget>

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

inline const char* const kIconFolder = ":/res/res/folder.png";
inline const char* const kIconFolderThumb = ":/res/res/folder1.png";
inline const char* const kIconImage = ":/res/res/img.bmp";
inline const char* const kIconPdf = ":/res/res/PDF.png";
inline const char* const kIconUp = ":/res/res/up.png";
inline const char* const kTimeFormat = "yyyy-MM-dd-hh:mm:ss";
inline const char* const kSaveFilter = "BMP Image(*.bmp);;TIFF Image(*.tiff);;JPG Image(*.jpg);;OFD files(*.ofd);;PDF files(*.pdf)";

// Columns of the table.
enum Column { ColumnCheck = 0, ColumnName, ColumnSize, ColumnType, ColumnPages, ColumnCount };

// Where a row's name cell and thumbnail keep the name of their file or folder as the file system holds it; their
// text shows it readably (readableName), which may not give its bytes back.
constexpr int kNameRole = Qt::UserRole + 1;

// Suffixes a refresh lists; an upload also takes BMP.
inline const QStringList kListedTypes{"JPG", "TIFF", "TIF", "JPEG", "PDF"};
inline const QStringList kUploadTypes{"JPG", "BMP", "PDF", "TIFF", "JPEG", "TIF"};
inline const QStringList kImageTypes{"BMP", "TIFF", "PNG", "TIF", "JPEG", "JPG"};

// How often the records are looked at for changes to write, at least; a write that took long waits ten times as long.
constexpr int kRecordsCheckMs = 2000;
constexpr int kRecordsWriteShare = 10;

// Thumbnails read from page image files kept at most (a few kilobytes each).
constexpr int kMostReadThumbnails = 1024;

// Thumbnail box of the page thumbnails.
constexpr int kThumbLong = 128;
constexpr int kThumbShort = 96;

// Items a listing hands to the GUI thread in one step at most, and the time a step takes before it ends (files to
// open take longer than files shown from their records): rows go in a few steps, each a moment of the window's time.
constexpr int kFilesPerStep = 512;
constexpr int kStepMs = 40;

// The name of the file or folder a thumbnail stands for.
inline QString itemName(const QListWidgetItem* item)
{
    return item == nullptr ? QString() : item->data(kNameRole).toString();
}

inline QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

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

// Holds the updates of the views while rows go in; then the thumbnails show their end, as after each new item.
class HeldViews {
public:
    HeldViews(QTableWidget* table, QListWidget* thumbnails)
        : m_table(table)
        , m_thumbnails(thumbnails)
    {
        m_table->setUpdatesEnabled(false);
        m_thumbnails->setUpdatesEnabled(false);
    }
    ~HeldViews()
    {
        m_table->setUpdatesEnabled(true);
        m_thumbnails->setUpdatesEnabled(true);
        m_thumbnails->scrollToBottom();
    }
    HeldViews(const HeldViews&) = delete;
    HeldViews& operator=(const HeldViews&) = delete;

private:
    QTableWidget* m_table;
    QListWidget* m_thumbnails;
};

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
