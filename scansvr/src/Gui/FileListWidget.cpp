// Browser of received files: the files and folders of one folder under the FTP root, as a table and as thumbnails.
#include "Gui/FileListWidget.h"

#include <sys/stat.h>

#include <algorithm>

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMutexLocker>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/RootFolder.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileDialog.h"
#include "Gui/OCRText.h"
#include "Gui/PageImage.h"
#include "Gui/ProgressDlg.h"
#include "Gui/SaveDialog.h"
#include "Gui/ThumbnailFiller.h"

namespace {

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

const char* const kIconFolder = ":/res/res/folder.png";
const char* const kIconFolderThumb = ":/res/res/folder1.png";
const char* const kIconImage = ":/res/res/img.bmp";
const char* const kIconPdf = ":/res/res/PDF.png";
const char* const kIconUp = ":/res/res/up.png";
const char* const kTimeFormat = "yyyy-MM-dd-hh:mm:ss";
const char* const kSaveFilter = "BMP Image(*.bmp);;TIFF Image(*.tiff);;JPG Image(*.jpg);;OFD files(*.ofd);;PDF files(*.pdf)";

// Columns of the table.
enum Column { ColumnCheck = 0, ColumnName, ColumnSize, ColumnType, ColumnPages, ColumnCount };

// Suffixes a refresh lists; an upload also takes BMP.
const QStringList kListedTypes{"JPG", "TIFF", "TIF", "JPEG", "PDF"};
const QStringList kUploadTypes{"JPG", "BMP", "PDF", "TIFF", "JPEG", "TIF"};
const QStringList kImageTypes{"BMP", "TIFF", "PNG", "TIF", "JPEG", "JPG"};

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

QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// The parent as the browser computes it: "" for "", "/" or a folder right under "/".
QString parentFolder(const QString& dir)
{
    if (dir.isEmpty() || dir == QLatin1String("/"))
        return QString();
    QString folder = dir;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? folder.left(slash) : QString();
}

int hundredBytes(qint64 bytes)
{
    return static_cast<int>(bytes / 100.0 + 0.5);
}

// Image file of a document's first page: its thumbnail and the page view both show it.
QString firstPagePath(const ImageProcess* process)
{
    return process->m_listImages.isEmpty() ? QString() : process->m_listImages.first().strImagePath;
}

// The first page the processing thread decoded for the views, given up by the document.
PreparedPage takePreparedPage(ImageProcess* process)
{
    const std::shared_ptr<const PreparedPage> prepared = std::move(process->m_preparedFirstPage);
    process->m_preparedFirstPage.reset();
    return prepared ? *prepared : PreparedPage();
}

// Runs item(i) for i from `from` on, in one step of the GUI thread: at most kFilesPerStep of them, and no more once
// the step has taken kStepMs (at least one). The i it ended before.
int inStep(int from, int end, const std::function<void(int)>& item)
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

void logAdding(const QString& path, bool folder, bool upload)
{
    OutputString(QStringLiteral("AddtoList, file name=%1, idFolder=%2, isShow=%3")
                     .arg(path)
                     .arg(folder ? 1 : 0)
                     .arg(upload ? 1 : 0),
                 3);
}

// The last change of a received file as the browser shows it.
QString modifiedTime(const FileFacts& facts)
{
    return facts.modified.toString(QLatin1String(kTimeFormat));
}

}  // namespace

FileListWidget::FileListWidget(DisplayImageWidget* view, QWidget* parent)
    : QWidget(parent)
    , m_strCurrentDir(g_strRootPath)
    , m_pDisplayWidget(view)
    , m_recordsFile(g_strDataPath + QLatin1Char('/') + QLatin1String(RecordsFile::kName))
{
    setObjectName(QStringLiteral("FileListWidget"));
    registerImageInfoType();
    ClearLogInfo();
    // The records of earlier runs are read aside; the first listing waits for them.
    m_recordsRead = m_recordsFile.readLater();
    m_pRecordsTimer = new QTimer(this);
    m_pRecordsTimer->setInterval(kRecordsCheckMs);
    connect(m_pRecordsTimer, &QTimer::timeout, this, &FileListWidget::saveRecords);
    m_pRecordsTimer->start();

    m_pPathLabel = new QLabel(m_strCurrentDir, this);
    m_pPathLabel->setFixedHeight(30);
    QPalette red = m_pPathLabel->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        red.setColor(group, QPalette::WindowText, Qt::red);
    m_pPathLabel->setPalette(red);
    QFont font(QStringLiteral("Ubuntu Regular"));
    font.setPointSize(9);
    font.setWeight(75);
    font.setItalic(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    m_pPathLabel->setFont(font);
    m_pPathLabel->setBackgroundRole(QPalette::Light);

    m_pUpBtn = new QToolButton(this);
    m_pUpBtn->setFixedSize(24, 24);
    m_pUpBtn->setToolTip(GetString(kTextUp));
    const QPixmap up(QString::fromLatin1(kIconUp));
    m_pUpBtn->setIcon(QIcon(up));
    m_pUpBtn->setIconSize(up.size());
    m_pUpBtn->setAutoRaise(true);
    m_pUpBtn->setEnabled(false);

    m_pTable = new QTableWidget(this);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pTable->setMinimumWidth(320);

    m_pThumbList = new QListWidget(this);
    m_pThumbList->setViewMode(QListView::IconMode);
    m_pThumbList->setIconSize(QSize(kThumbLong, kThumbLong));
    m_pThumbList->setResizeMode(QListView::Adjust);
    m_pThumbList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pThumbList->setSpacing(10);
    m_pThumbList->setMovement(QListView::Static);
    m_pThumbList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pThumbList->hide();
    m_pThumbFiller = new ThumbnailFiller(m_pThumbList);

    QGridLayout* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pUpBtn, 0, 0);
    layout->addWidget(m_pPathLabel, 0, 1, 1, 7);
    layout->addWidget(m_pTable, 1, 0, 1, 8);
    layout->addWidget(m_pThumbList, 1, 0, 1, 8);
    setBackgroundRole(QPalette::Light);

    m_pMenu = new QMenu(this);
    m_pMenu->addAction(GetString(kTextView), this, &FileListWidget::OnCheck);
    m_pMenu->addAction(GetString(kTextDelete), this, &FileListWidget::OnDelete);

    connect(m_pTable, &QTableWidget::customContextMenuRequested, this, &FileListWidget::CustomMenuRequest);
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this, &FileListWidget::CellDoubleClicked);
    connect(m_pTable, &QTableWidget::cellClicked, this, &FileListWidget::CellClicked);
    connect(m_pThumbList, &QListWidget::itemClicked, this, &FileListWidget::ListItemClicked);
    connect(m_pThumbList, &QListWidget::itemDoubleClicked, this, &FileListWidget::ListItemDoubleClicked);
    connect(m_pThumbList, &QListWidget::customContextMenuRequested, this, &FileListWidget::CustomMenuRequestList);
    connect(m_pUpBtn, &QToolButton::clicked, this, &FileListWidget::OnUpBtn);
    // The names the thumbnails show, counted as items come and go: a row of a path is found without a search.
    const QAbstractItemModel* thumbnails = m_pThumbList->model();
    connect(thumbnails, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { countShownNames(first, last, 1); });
    connect(thumbnails, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { countShownNames(first, last, -1); });
    connect(thumbnails, &QAbstractItemModel::modelReset, this, [this]() { m_shownNames.clear(); });
    ChangeDisplayMode(true);

    m_iconFolder = QIcon(QString::fromLatin1(kIconFolder));
    m_iconImage = QIcon(QString::fromLatin1(kIconImage));
    m_iconPdf = QIcon(QString::fromLatin1(kIconPdf));
    QImageReader folder(QString::fromLatin1(kIconFolderThumb));
    folder.setScaledSize(QSize(kThumbShort, kThumbShort));
    m_folderThumbnail = QIcon(QPixmap::fromImage(folder.read()));

    // A conversion that finds no room asks for the page images kept but not in use.
    setWorkRoomMaker([self = QPointer<FileListWidget>(this)](qint64 needed) {
        bool made = false;
        dispatchMainSync([&]() {
            if (!self.isNull())
                made = self->makeRoomFor(needed);
        });
        return made;
    });
}

FileListWidget::~FileListWidget()
{
    setWorkRoomMaker({});
    // The views go after the members: their items are not counted any more.
    disconnect(m_pThumbList->model(), nullptr, this, nullptr);
    // Documents of runs still going stay with their threads.
    for (const _tag_TScanileInfo& record : m_listFileInfo)
        releaseDocument(record.pProcess);
    forgetKeptFiles();
}

// ---------------------------------------------------------------- records and views

_tag_TScanileInfo FileListWidget::GetFileInfo(const QString& path) const
{
    const int index = GetScanFileIndex(path);
    return index >= 0 ? m_listFileInfo.at(index) : _tag_TScanileInfo();
}

bool FileListWidget::GetCurrentFile(const QString& path, bool folder) const
{
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return false;
    // A later record of the same path may be of the other kind.
    for (int i = index; i < m_listFileInfo.size(); ++i) {
        if (m_listFileInfo.at(i).strFilePath == path && m_listFileInfo.at(i).bFolder == folder)
            return true;
    }
    return false;
}

int FileListWidget::GetScanFileIndex(const QString& path) const
{
    return m_recordIndex.value(path, -1);
}

void FileListWidget::appendRecord(const _tag_TScanileInfo& record)
{
    if (!m_recordIndex.contains(record.strFilePath))
        m_recordIndex.insert(record.strFilePath, m_listFileInfo.size());
    m_listFileInfo.append(record);
}

void FileListWidget::clearRecords()
{
    m_listFileInfo.clear();
    m_recordIndex.clear();
}

bool FileListWidget::CloseFile(const QString& path)
{
    if (path.isEmpty())
        return true;
    const _tag_TScanileInfo record = GetFileInfo(path);
    if (record.pProcess == nullptr)
        return true;
    if (record.pProcess->IsFileChange() && XMessageBox(GetString(kTextClose), 1, 0) != 1)
        return false;
    record.pProcess->ClearFile();
    return true;
}

bool FileListWidget::ShowScanFile(_tag_TScanileInfo& record)
{
    if (record.pProcess == nullptr)
        return false;
    ImageProcess* process = record.pProcess;
    process->ClearFile();
    record.nPageCount = process->OpenExistFile(record.strFilePath, record.strFormat, false);
    if (record.nPageCount <= 0) {
        // The list's record must not keep the deleted document either.
        forgetDocument(process);
        releaseDocument(process);
        record.pProcess = nullptr;
        return false;
    }
    record.strTime = modifiedTime(process->receivedFacts());
    process->GetImageSize(record.nColorType, record.nResolution);
    return true;
}

void FileListWidget::ShowTableHeader()
{
    m_pTable->setColumnCount(ColumnCount);
    m_pTable->setHorizontalHeaderLabels(
        {QString(), GetString(kTextFileName), GetString(kTextSize), GetString(kTextType), GetString(kTextPages)});
}

void FileListWidget::AddToTable(const _tag_TScanileInfo& record, int row)
{
    if (m_pTable->columnCount() < ColumnCount)
        ShowTableHeader();
    row = qBound(0, row, m_pTable->rowCount());
    m_pTable->insertRow(row);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    QTableWidgetItem* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    check->setCheckState(Qt::Unchecked);
    check->setTextAlignment(left);
    m_pTable->setItem(row, ColumnCheck, check);

    const QString suffix = QFileInfo(record.strFilePath).suffix().toUpper();
    const QIcon& icon = record.bFolder ? m_iconFolder : kImageTypes.contains(suffix) ? m_iconImage : m_iconPdf;
    QTableWidgetItem* name = new QTableWidgetItem(icon, record.strFilePath.section(QLatin1Char('/'), -1));
    name->setTextAlignment(left);
    m_pTable->setItem(row, ColumnName, name);

    QTableWidgetItem* size = new QTableWidgetItem(QString::number(record.nFileSize / 10.0, 'f', 1) + "KB");
    size->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnSize, size);
    const QString type = record.bFolder ? GetString(kTextFolder) : suffix + QLatin1Char(' ') + GetString(kTextFile);
    QTableWidgetItem* typeItem = new QTableWidgetItem(type);
    typeItem->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnType, typeItem);
    QTableWidgetItem* pages = new QTableWidgetItem(record.nPageCount > 0 ? QString::number(record.nPageCount) : QString());
    pages->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnPages, pages);
}

void FileListWidget::AddImage(QVariant var)
{
    const tagTImageInfo page = var.canConvert<tagTImageInfo>() ? var.value<tagTImageInfo>() : tagTImageInfo();
    if (page.strImagePath.isEmpty() && page.strFileName.isEmpty())
        return;
    // The item takes its place at once, so that rows and thumbnails stay in step; its picture comes when it is made.
    QListWidgetItem* item = addThumbnailItem(QImage(), page.strFileName);
    showPicture(item, PictureSource{QByteArray(), page.strImagePath, thumbnailBox(page.nWidth, page.nHeight)});
}

void FileListWidget::keepThumbnail(const QString& path, const FileFacts& facts, const QSize& box, const QImage& picture)
{
    if (picture.isNull() || !facts.known())
        return;
    if (m_thumbnails.size() >= kMostReadThumbnails)
        m_thumbnails.clear();
    m_thumbnails.insert(path, ReadThumbnail{facts, box, picture});
}

QListWidgetItem* FileListWidget::addThumbnailItem(const QImage& picture, const QString& name)
{
    QListWidgetItem* item = newThumbnailItem(QIcon(QPixmap::fromImage(picture)), name);
    m_pThumbList->addItem(item);
    m_pThumbList->scrollToBottom();
    return item;
}

QListWidgetItem* FileListWidget::newThumbnailItem(const QIcon& icon, const QString& name) const
{
    QListWidgetItem* item = new QListWidgetItem(icon, name);
    item->setSizeHint(QSize(150, 150));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    item->setToolTip(name);
    return item;
}

int FileListWidget::placeRow(const _tag_TScanileInfo& record, int row, QListWidgetItem* item)
{
    const int at = qBound(0, row, qMin(m_pTable->rowCount(), m_pThumbList->count()));
    AddToTable(record, at);
    m_pThumbList->insertItem(at, item);
    return at;
}

void FileListWidget::countShownNames(int first, int last, int by)
{
    for (int row = first; row <= last; ++row) {
        const QListWidgetItem* item = m_pThumbList->item(row);
        if (item == nullptr || item->text().isEmpty())
            continue;
        int& count = m_shownNames[item->text()];
        count += by;
        if (count <= 0)
            m_shownNames.remove(item->text());
    }
}

bool FileListWidget::isShown(const QString& path) const
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return m_shownNames.contains(name) && joinPath(m_strCurrentDir, name) == path;
}

void FileListWidget::showPicture(QListWidgetItem* item, const PictureSource& source)
{
    if (!source.jpeg.isEmpty()) {
        m_pThumbFiller->fromRecord(item, source.jpeg);
        return;
    }
    // A page image's thumbnail at hand is shown at once; else a worker reads it. One that cannot be read leaves
    // the item without a picture.
    const QImage picture = thumbnailOf(source.pageImage, source.box);
    if (!picture.isNull()) {
        item->setIcon(QIcon(QPixmap::fromImage(picture)));
        return;
    }
    if (source.pageImage.isEmpty())
        return;
    const QString path = source.pageImage;
    const QSize box = source.box;
    const FileFacts facts = factsOfPath(path);
    m_pThumbFiller->fromPageImage(item, path, box, [this, path, facts, box](const QImage& read) {
        keepThumbnail(path, facts, box, read);
    });
}

FileListWidget::PictureSource FileListWidget::pictureOf(const QByteArray& jpeg, const ImageProcess* process)
{
    PictureSource source;
    source.jpeg = jpeg;
    if (jpeg.isEmpty() && process != nullptr && !process->m_listImages.isEmpty()) {
        const tagTImageInfo& first = process->m_listImages.first();
        source.pageImage = first.strImagePath;
        source.box = thumbnailBox(first.nWidth, first.nHeight);
    }
    return source;
}

QImage FileListWidget::thumbnailOf(const QString& path, const QSize& box)
{
    // The one the processing thread made for a page just opened, or the one read last time while the page image
    // file is still that one. Nothing is read here.
    const FileFacts now = factsOfPath(path);
    const QImage shared = sharedThumbnail(path, box);
    if (!shared.isNull()) {
        keepThumbnail(path, now, box, shared);
        return shared;
    }
    const auto read = m_thumbnails.constFind(path);
    if (read != m_thumbnails.constEnd() && unchangedSinceOpened(read->facts, now) && read->box == box)
        return read->image;
    return QImage();
}

void FileListWidget::AddFolder(const QString& path)
{
    m_pThumbList->addItem(newThumbnailItem(m_folderThumbnail, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
    m_pThumbList->scrollToBottom();
}

void FileListWidget::ClearList()
{
    m_listFolders.clear();
    m_listFiles.clear();
    m_pTable->clearContents();
    m_pTable->setRowCount(0);
    ShowTableHeader();
    m_pThumbList->clear();
    m_pDisplayWidget->SetImage(QVariant());
    m_pageImages.showing(nullptr);
    m_wantedPath.clear();
}

void FileListWidget::ClearAllFiles()
{
    if (!m_recordsClosed) {
        takeReadRecords();
        saveRecords();
        m_recordsFile.flush();
        m_pRecordsTimer->stop();
        m_recordsClosed = true;
    }
    for (const _tag_TScanileInfo& record : m_listFileInfo) {
        if (record.pProcess != nullptr)
            releaseDocument(record.pProcess);
    }
    clearRecords();
    forgetKeptFiles();
    m_pTable->clearContents();
    m_pTable->setRowCount(0);
    m_pTable->setColumnCount(0);
    m_pThumbList->clear();
    m_pDisplayWidget->SetImage(QVariant());
}

void FileListWidget::SetCurrentDir(const QString& dir, bool full)
{
    if (dir == m_strCurrentDir)
        return;
    m_strCurrentDir = dir;
    Refresh(full);
}

void FileListWidget::OnUpBtn()
{
    m_strCurrentDir = m_strUpFolder;
    Refresh(false);
}

void FileListWidget::GetUpFolder(const QString& dir)
{
    m_strUpFolder = parentFolder(dir);
}

int FileListWidget::GetFolderInfo(const QString& dir, unsigned long& size)
{
    size = 0;
    RootFolder folder;
    if (!folder.open(g_strRootPath, dir))
        return 0;
    const QList<RootFolder::Entry> entries = folder.entries();
    for (const RootFolder::Entry& entry : entries) {
        if (!entry.folder)
            size += static_cast<unsigned long>(entry.facts.size);
    }
    return entries.size();
}

QString FileListWidget::rowName(int row) const
{
    const QListWidgetItem* thumb = m_pThumbList->item(row);
    if (thumb != nullptr && !thumb->text().isEmpty())
        return thumb->text();
    const QTableWidgetItem* cell = m_pTable->item(row, ColumnName);
    return cell != nullptr ? cell->text() : QString();
}

QString FileListWidget::rowPath(int row) const
{
    return joinPath(m_strCurrentDir, rowName(row));
}

int FileListWidget::shownRowOf(const QString& path) const
{
    for (int row = 0; row < m_pTable->rowCount(); ++row) {
        if (rowPath(row) == path)
            return row;
    }
    return -1;
}

void FileListWidget::dropShownFile(const QString& path, ImageProcess* keep)
{
    const int row = shownRowOf(path);
    if (row < 0)
        return;
    const int index = GetScanFileIndex(path);
    if (index >= 0) {
        ImageProcess* old = m_listFileInfo.at(index).pProcess;
        RemoveInfo(path);
        if (old != nullptr && old != keep)
            releaseDocument(old);
    }
    m_pTable->removeRow(row);
    delete m_pThumbList->takeItem(row);
    m_nCurrentRow = -1;
}

int FileListWidget::currentViewRow() const
{
    return m_bTableMode ? m_pTable->currentRow() : m_pThumbList->currentRow();
}

void FileListWidget::selectRow(int row)
{
    m_pTable->selectRow(row);
    m_pThumbList->setCurrentRow(row);
}

void FileListWidget::CheckItem(int row, const QString& path, bool open)
{
    const _tag_TScanileInfo record = GetFileInfo(path);
    if (record.bFolder) {
        m_wantedPath.clear();
        if (open) {
            m_strCurrentDir = record.strFilePath;
            Refresh(false);
        } else {
            m_pDisplayWidget->SetImage(QVariant());
            m_pageImages.showing(nullptr);
            emit OpenFileEnd_sig(QString(), 0);
            // The document shown before is one of those kept now.
            trimPageImages();
        }
        return;
    }
    if (record.strFilePath.isEmpty() || record.nFileSize <= 0)
        return;
    const QString file = record.strFilePath;
    m_wantedPath = file;
    withDocument(file, [this, file, row](ImageProcess* process) {
        const int at = wantedRow(file, row);
        if (process != nullptr && at >= 0)
            showClicked(at, process);
    });
}

int FileListWidget::wantedRow(const QString& path, int row) const
{
    if (path != m_wantedPath)
        return -1;
    return rowPath(row) == path ? row : shownRowOf(path);
}

void FileListWidget::showClicked(int row, ImageProcess* process)
{
    const _tag_TScanileInfo record = GetFileInfo(rowPath(row));
    m_pageImages.showing(process);
    process->showpage(0);
    emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
    m_pThumbList->setCurrentRow(row);
    m_pTable->selectRow(row);
    if (!record.strTextPath.isEmpty()) {
        // The panel shows this document's own text.
        m_pDisplayWidget->ReadText(record.strTextPath);
        m_pDisplayWidget->textPanel()->show();
        m_pDisplayWidget->m_bShowText = true;
    } else {
        m_pDisplayWidget->textPanel()->hide();
        m_pDisplayWidget->m_bShowText = false;
    }
    emit ChangePage_sig(0);
    // The document shown before is one of those kept now.
    trimPageImages();
}

void FileListWidget::CellClicked(int row, int)
{
    if (row < 0 || row >= m_listFileInfo.size())
        return;
    m_nCurrentRow = row;
    m_pThumbList->setCurrentRow(row);
    CheckItem(row, rowPath(row), false);
}

void FileListWidget::CellDoubleClicked(int row, int)
{
    if (row < 0 || row >= m_listFileInfo.size())
        return;
    m_nCurrentRow = row;
    m_pThumbList->setCurrentRow(row);
    CheckItem(row, rowPath(row), true);
}

void FileListWidget::ListItemClicked(QListWidgetItem* item)
{
    const int row = m_pThumbList->currentRow();
    if (item == nullptr || row == m_nCurrentRow)
        return;
    m_nCurrentRow = row;
    m_pTable->selectRow(row);
    CheckItem(row, joinPath(m_strCurrentDir, item->text()), false);
}

void FileListWidget::ListItemDoubleClicked(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    const int row = m_pThumbList->currentRow();
    m_nCurrentRow = row;
    m_pTable->selectRow(row);
    CheckItem(row, joinPath(m_strCurrentDir, item->text()), true);
}

void FileListWidget::OnCheck()
{
    const int row = currentViewRow();
    if (row < 0)
        return;
    CheckItem(row, rowPath(row), false);
}

void FileListWidget::CustomMenuRequest(const QPoint& pos)
{
    if (m_pTable->itemAt(pos) == nullptr)
        return;
    m_pMenu->exec(QCursor::pos());
}

void FileListWidget::CustomMenuRequestList(const QPoint& pos)
{
    if (m_pThumbList->itemAt(pos) == nullptr)
        return;
    m_pMenu->exec(QCursor::pos());
}

void FileListWidget::ChangeDisplayMode(bool table)
{
    m_bTableMode = table;
    m_pTable->setVisible(table);
    m_pThumbList->setVisible(!table);
    if (table)
        m_pTable->setFocus(Qt::OtherFocusReason);
    else
        m_pThumbList->setFocus(Qt::OtherFocusReason);
    const int count = qMin(m_pTable->rowCount(), m_pThumbList->count());
    for (int i = 0; i < count; ++i) {
        if (GetFileInfo(rowPath(i)).bFolder)
            continue;
        QTableWidgetItem* cell = m_pTable->item(i, ColumnCheck);
        QListWidgetItem* thumb = m_pThumbList->item(i);
        if (cell == nullptr)
            continue;
        if (table)
            cell->setCheckState(thumb->checkState() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        else
            thumb->setCheckState(cell->checkState() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    }
}

void FileListWidget::CheckAll(bool on)
{
    const Qt::CheckState state = on ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < m_pThumbList->count(); ++i)
        m_pThumbList->item(i)->setCheckState(state);
    for (int i = 0; i < m_pTable->rowCount(); ++i) {
        if (QTableWidgetItem* cell = m_pTable->item(i, ColumnCheck))
            cell->setCheckState(state);
    }
}

int FileListWidget::GetCheckFiles() const
{
    int count = 0;
    if (m_bTableMode) {
        for (int i = 0; i < m_pTable->rowCount(); ++i) {
            const QTableWidgetItem* cell = m_pTable->item(i, ColumnCheck);
            count += cell != nullptr && cell->checkState() == Qt::Checked ? 1 : 0;
        }
    } else {
        for (int i = 0; i < m_pThumbList->count(); ++i)
            count += m_pThumbList->item(i)->checkState() == Qt::Checked ? 1 : 0;
    }
    return count;
}

QStringList FileListWidget::checkedNames() const
{
    QStringList names;
    if (m_bTableMode) {
        for (int i = 0; i < m_pTable->rowCount(); ++i) {
            const QTableWidgetItem* cell = m_pTable->item(i, ColumnCheck);
            const QListWidgetItem* thumb = m_pThumbList->item(i);
            if (cell != nullptr && cell->checkState() == Qt::Checked && thumb != nullptr)
                names << thumb->text();
        }
    } else {
        for (int i = 0; i < m_pThumbList->count(); ++i) {
            if (m_pThumbList->item(i)->checkState() == Qt::Checked)
                names << m_pThumbList->item(i)->text();
        }
    }
    return names;
}

_tag_TScanileInfo FileListWidget::pageRecord(const QString& path) const
{
    const int row = m_pTable->currentRow();
    return row >= 0 ? GetFileInfo(rowPath(row)) : GetFileInfo(path);
}

void FileListWidget::ChangePage(const QString& path, int page)
{
    const _tag_TScanileInfo record = pageRecord(path);
    if (record.bFolder || record.strFilePath.isEmpty() || page < 0 || page >= record.nPageCount)
        return;
    const QString file = record.strFilePath;
    m_wantedPath = file;
    withDocument(file, [this, file, page](ImageProcess* process) {
        if (process == nullptr || file != m_wantedPath)
            return;
        m_pageImages.showing(process);
        process->showpage(page);
        trimPageImages();
    });
}

void FileListWidget::Rotate(const QString& path, int rotation, int page)
{
    const _tag_TScanileInfo record = pageRecord(path);
    if (record.bFolder || record.strFilePath.isEmpty() || page < 0 || page >= record.nPageCount || rotation < 0 ||
        rotation > 3)
        return;
    // The turn is of the page in view: it is made only while its file is the one the user asked to see.
    const QString file = record.strFilePath;
    m_wantedPath = file;
    withDocument(file, [this, file, rotation, page](ImageProcess* process) {
        if (process == nullptr || file != m_wantedPath)
            return;
        process->RotateCurrent(rotation, page);
        m_pageImages.showing(process);
        trimPageImages();
    });
}

void FileListWidget::CreateProcess(int maximum, const QString& label)
{
    g_bSaveImageCancle = false;
    if (m_pProgressDlg != nullptr)
        return;
    ProgressDlg* dialog = new ProgressDlg(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(GetString(kTextPrompt));
    dialog->setRange(0, maximum);
    dialog->setLabelText(label);
    dialog->setValue(0);
    connect(dialog, &ProgressDlg::OnBtnCancel_sig, this, &FileListWidget::OnProgressCancel);
    m_pProgressDlg = dialog;
    dialog->show();
}

ProgressDlg* FileListWidget::progressDialog() const
{
    return m_pProgressDlg.data();
}

void FileListWidget::OnProgressCancel()
{
    g_bSaveImageCancle = true;
    // A document being made is given up: nothing waits for it any more, and its page images go when its run ends.
    m_remakes.cancelAll();
    closeProgress();
}

void FileListWidget::closeProgress()
{
    // A document still being made for a request keeps the window up; the window closes once it is at hand.
    if (m_remakes.waiting()) {
        m_remakeProgress = m_pProgressDlg;
        return;
    }
    ProgressDlg* dialog = m_pProgressDlg;
    m_pProgressDlg = nullptr;
    if (dialog == nullptr)
        return;
    // The end of an operation is no cancel: waiting runs must not drop their files.
    disconnect(dialog, &ProgressDlg::OnBtnCancel_sig, this, &FileListWidget::OnProgressCancel);
    dialog->close();
}

void FileListWidget::CheckJpegBw(bool on)
{
    m_bJpegBw = on;
}

// ---------------------------------------------------------------- documents

void FileListWidget::releaseDocument(ImageProcess* process)
{
    if (process == nullptr)
        return;
    m_pageImages.forget(process);
    QList<QThread*> running;
    for (QThread* job : process->findChildren<QThread*>()) {
        if (job->isRunning())
            running << job;
    }
    if (running.isEmpty()) {
        process->ClearFile();
        delete process;
        return;
    }
    // An OCR job still works on the document: it goes when the last job has ended.
    for (QThread* job : running) {
        connect(job, &QThread::finished, process, [process]() {
            for (QThread* other : process->findChildren<QThread*>()) {
                if (other->isRunning())
                    return;
            }
            process->ClearFile();
            process->deleteLater();
        });
    }
}

// ---------------------------------------------------------------- arriving files

bool FileListWidget::AddtoList(const QString& path, bool folder, bool, bool upload, int row)
{
    logAdding(path, folder, upload);
    const QString suffix = QFileInfo(path).suffix().toUpper();
    if (!folder && !kUploadTypes.contains(suffix)) {
        OutputString(QStringLiteral("not support format %1").arg(suffix), 3);
        return false;
    }
    if (m_pTable->rowCount() == 0)
        ShowTableHeader();

    if (folder) {
        unsigned long bytes = 0;
        const int entries = GetFolderInfo(path, bytes);
        addFolderRecord(path, entries, static_cast<qint64>(bytes), upload ? m_pTable->rowCount() : row);
        m_pThumbList->scrollToBottom();
        return true;
    }
    startRun(path, upload, false);
    return true;
}

void FileListWidget::startRun(const QString& path, bool upload, bool retry)
{
    ImageProcess* process = newDocument();
    ImageProcessThread* thread = new ImageProcessThread(nullptr);
    thread->SetInfo(process, path, upload && m_bJpegBw, upload && m_bRemoveBackground);
    // The first page is shown at once unless the file arrived into a folder of the root.
    thread->m_bPreparePage = !upload || QFileInfo(path).absolutePath() == g_strRootPath;
    thread->m_bRetry = retry;
    if (upload) {
        m_uploadRuns.insert(process, m_nBatchId);
        ++m_batches[m_nBatchId].handed;
        connect(thread, &ImageProcessThread::Finished_sig, this, &FileListWidget::OnImageProcessFinished);
    } else {
        m_refreshRuns.insert(process, m_nRefreshId);
        connect(thread, &ImageProcessThread::Finished_sig, this, &FileListWidget::OnRefreshFinished);
    }
    m_runPaths.insert(process, path);
    m_pathRuns.insert(path, process);
    // Queued after Finished_sig: a run that ended without reporting is counted all the same. Its document is
    // followed by a guard, not by its address: once the report has released it, a new run's document may
    // have taken that address.
    connect(thread, &QThread::finished, this, [this, document = QPointer<ImageProcess>(process)]() {
        if (document)
            runEndedSilently(document);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Waits for its turn in a queue, without a thread.
    thread->StartInTurn();
}

void FileListWidget::addFolderRecord(const QString& path, int entries, qint64 bytes, int row)
{
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QStringLiteral("FOLDER");
    record.nIndex = m_listFileInfo.size();
    record.bFolder = true;
    record.nPageCount = entries;
    record.nFileSize = hundredBytes(bytes);
    appendRecord(record);
    // Its thumbnail takes the same place as its row.
    placeRow(record, row, newThumbnailItem(m_folderThumbnail, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
}

_tag_TScanileInfo FileListWidget::fileRecord(ImageProcess* process, const QString& path, int pageCount) const
{
    const FileFacts& facts = process->receivedFacts();
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QFileInfo(path).suffix().toUpper();
    record.strTextPath = QString();
    record.nPageCount = pageCount;
    record.bFolder = false;
    record.nIndex = m_listFileInfo.size();
    record.nFileSize = hundredBytes(facts.size);
    record.pProcess = process;
    record.strTime = modifiedTime(facts);
    process->GetImageSize(record.nColorType, record.nResolution);
    return record;
}

void FileListWidget::OnImageProcessFinished(ImageProcess* process, QString path, bool ok, int pageCount)
{
    if (process == nullptr || !m_uploadRuns.contains(process))
        return;
    const int batchId = m_uploadRuns.take(process);
    // A refresh that listed the file while it was prepared takes it from this run.
    const bool forRefresh = m_standIns.contains(process) && m_standIns.take(process) == m_nRefreshId;
    noteRunEnd(process, path, ok && pageCount != 0);
    // The upload replaced the file: what the browser held of its earlier version goes now.
    if (!path.isEmpty()) {
        letGoOf(path, process);
        m_records.remove(path);
    }
    UploadBatch& batch = m_batches[batchId];
    ++batch.finished;
    if (!ok || pageCount == 0) {
        // A failed file adds nothing to the batch's record; a refused one is recorded as a failure.
        if (process->wasRefused())
            OutputToLog(false);
        releaseDocument(process);
        if (forRefresh)
            countRefreshedFile();
        checkBatch(batchId);
        return;
    }

    // A file that a refresh listed while it arrived, or that arrived again under the same name, has a row
    // already: the upload's record and row replace it.
    if (QFileInfo(path).absolutePath() == g_strRootPath)
        dropShownFile(path, process);
    _tag_TScanileInfo record = fileRecord(process, path, pageCount);
    // A record of the earlier version (its row stays until the next refresh) now stands for the new one.
    const int earlier = GetScanFileIndex(path);
    if (earlier >= 0 && !m_listFileInfo.at(earlier).bFolder) {
        record.nIndex = earlier;
        m_listFileInfo[earlier] = record;
    } else {
        appendRecord(record);
    }
    rememberRecord(record);
    m_pageImages.use(process);
    m_listReceived.append(path);

    _tag_TLogInfo& log = batch.info;
    log.nColorType = record.nColorType;
    if (log.bFolder) {
        log.nFileSize += record.nFileSize;
        log.nPageCount += record.nPageCount;
    } else {
        log.nFileSize = record.nFileSize;
        log.nPageCount = record.nPageCount;
        log.strName = QFileInfo(path).fileName();
        log.strTime = record.strTime;
    }
    ++log.nFileCount;
    log.nResolution = record.nResolution;
    log.strFormat = record.strFormat;

    const QString dir = QFileInfo(path).absolutePath();
    batch.lastDir = dir;
    if (dir == g_strRootPath) {
        log.bFolder = false;
        AddToTable(record, m_pTable->rowCount());
        const PageImageShare firstPage(firstPagePath(process), takePreparedPage(process));
        process->AddThumb();
        m_pageImages.showing(process);
        process->showpage(0);
        selectRow(m_pThumbList->count() - 1);
        emit OpenFileEnd_sig(path, pageCount);
    } else if (dir == m_strCurrentDir) {
        // Shown at the next refresh, or now when the refresh under way listed it.
        if (forRefresh && !isShown(path))
            showFileRow(record);
    } else if (!m_listFolders.contains(dir)) {
        if (GetScanFileIndex(dir) < 0) {
            _tag_TScanileInfo folder;
            folder.strFilePath = dir;
            folder.strFormat = QStringLiteral("FOLDER");
            folder.strTime = record.strTime;
            folder.nIndex = m_listFileInfo.size();
            folder.bFolder = true;
            appendRecord(folder);
            m_listReceived.append(dir);
            if (m_strCurrentDir == g_strRootPath) {
                AddToTable(folder, m_pTable->rowCount());
                AddFolder(dir);
                m_listFolders.append(dir);
            }
        }
        log.bFolder = true;
        log.strName = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (forRefresh)
        countRefreshedFile();
    trimPageImages();
    checkBatch(batchId);
}

void FileListWidget::OnBatchEnded()
{
    m_batches[m_nBatchId].ended = true;
    const int id = m_nBatchId++;
    checkBatch(id);
}

void FileListWidget::checkBatch(int id)
{
    if (!m_batches.contains(id))
        return;
    const UploadBatch batch = m_batches.value(id);
    if (!batch.ended || batch.finished < batch.handed)
        return;
    m_batches.remove(id);
    if (batch.handed == 0)
        return;
    m_logInfo = batch.info;
    OutputToLog(true);
    if (!batch.lastDir.isEmpty())
        SetCurrentDir(batch.lastDir, false);
    ClearLogInfo();
}

void FileListWidget::runEndedSilently(ImageProcess* process)
{
    if (m_uploadRuns.contains(process)) {
        OnImageProcessFinished(process, QString(), false, 0);
    } else if (m_refreshRuns.contains(process)) {
        OnRefreshFinished(process, QString(), false, 0);
    }
}

void FileListWidget::OnRefreshFinished(ImageProcess* process, QString path, bool ok, int pageCount)
{
    if (process == nullptr || !m_refreshRuns.contains(process))
        return;
    const bool current = m_refreshRuns.take(process) == m_nRefreshId;
    const bool opened = ok && pageCount != 0;
    noteRunEnd(process, path, opened);
    if (!current) {
        // A run of an earlier refresh: another folder's file, not for this view. Its document waits for that
        // folder's next listing.
        if (opened) {
            const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
            rememberRecord(record);
            m_pageImages.use(process);
            keepDocument(record);
            trimPageImages();
        } else
            releaseDocument(process);
        return;
    }
    // An upload that finished during the refresh has given the file its row already.
    if (opened && !isShown(path)) {
        const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
        appendRecord(record);
        rememberRecord(record);
        m_pageImages.use(process);
        showFileRow(record);
    } else {
        releaseDocument(process);
    }
    countRefreshedFile();
    trimPageImages();
}

void FileListWidget::showFileRow(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    AddToTable(record, m_pTable->rowCount());
    m_pTable->selectRow(m_pTable->rowCount() - 1);
    const PageImageShare firstPage(firstPagePath(process), takePreparedPage(process));
    process->AddThumb();
    m_pThumbList->setCurrentRow(m_pThumbList->count() - 1);
    m_pageImages.showing(process);
    process->showpage(0);
    emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
}

void FileListWidget::countRefreshedFile()
{
    int finished = 0;
    {
        QMutexLocker lock(&processmutex);
        finished = ++m_nFinishedCount;
    }
    if (finished >= m_listFiles.size())
        closeProgress();
}

// ---------------------------------------------------------------- kept documents

void FileListWidget::noteRunEnd(ImageProcess* process, const QString& path, bool ok)
{
    const QString file = m_runPaths.take(process);
    m_pathRuns.remove(file, process);
    if (file.isEmpty() || (!path.isEmpty() && path != file))
        return;
    m_failed.note(file, process, ok);
}

void FileListWidget::rememberRecord(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    if (record.bFolder || process == nullptr)
        return;
    m_records.put(record.strFilePath, process->receivedFacts(), record,
                  FileRecords::encodeThumbnail(process->m_firstThumbnail));
    process->m_firstThumbnail = QImage();
}

void FileListWidget::keepDocument(const _tag_TScanileInfo& record)
{
    if (record.bFolder)
        return;
    ImageProcess* process = record.pProcess;
    // The record takes what changed since it was made (an OCR's text).
    if (process != nullptr)
        m_records.put(record.strFilePath, process->receivedFacts(), record, QByteArray());
    else if (const FileRecords::Record* known = m_records.peek(record.strFilePath))
        m_records.put(record.strFilePath, known->facts, record, QByteArray());
    m_kept.keep(record.strFilePath, process);
}

void FileListWidget::letGoOf(const QString& path, ImageProcess* keep)
{
    for (_tag_TScanileInfo& listed : m_listFileInfo) {
        if (listed.strFilePath == path && !listed.bFolder && listed.pProcess != nullptr && listed.pProcess != keep) {
            ImageProcess* old = listed.pProcess;
            forgetDocument(old);
            releaseDocument(old);
        }
    }
    m_kept.letGoOf(path, keep);
}

void FileListWidget::letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed)
{
    for (const QPair<QString, FileFacts>& file : changed)
        m_records.remove(file.first);
    m_kept.letGoOfChanged(changed);
}

ImageProcess* FileListWidget::newDocument()
{
    ImageProcess* process = new ImageProcess(nullptr);
    connect(process, &ImageProcess::SetImage_sig, m_pDisplayWidget, &DisplayImageWidget::SetImage);
    connect(process, &ImageProcess::AddImage_sig, this, &FileListWidget::AddImage);
    connect(process, &ImageProcess::OCREnd_sig, this, &FileListWidget::OnOCREnd);
    return process;
}

ImageProcess* FileListWidget::documentAtHand(const QString& path) const
{
    const int index = GetScanFileIndex(path);
    return index < 0 || m_listFileInfo.at(index).bFolder ? nullptr : m_listFileInfo.at(index).pProcess;
}

void FileListWidget::withDocument(const QString& path, DocumentStep then)
{
    const int index = GetScanFileIndex(path);
    if (index < 0 || m_listFileInfo.at(index).bFolder) {
        then(nullptr);
        return;
    }
    if (ImageProcess* process = m_listFileInfo.at(index).pProcess) {
        then(process);
        return;
    }
    // Its page images were given up.
    const bool ownWindow = m_pProgressDlg == nullptr;
    if (!m_remakes.request(path, std::move(then), [this]() { return newDocument(); }))
        return;
    CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextLoading)));
    if (ownWindow)
        m_remakeProgress = m_pProgressDlg;
}

void FileListWidget::remakeEnded(const DocumentRemakes::End& end)
{
    // The window the remakes held goes before anything goes on: the requests may open their own.
    if (!m_remakes.waiting() && m_pProgressDlg != nullptr && m_pProgressDlg == m_remakeProgress)
        closeProgress();
    if (end.cancelled) {
        releaseDocument(end.process);
        return;
    }
    m_failed.note(end.path, end.process, end.opened);
    QPointer<ImageProcess> ready;
    if (end.opened)
        ready = adoptRemade(end.process, end.path, end.process->GetPageNumber());
    else
        releaseDocument(end.process);
    // A request may wait on a message box of its own meanwhile: the document is followed by a guard.
    for (const DocumentStep& then : end.waiting)
        then(ready.data());
    trimPageImages();
}

ImageProcess* FileListWidget::adoptRemade(ImageProcess* process, const QString& path, int pageCount)
{
    const int index = GetScanFileIndex(path);
    if (index >= 0 && !m_listFileInfo.at(index).bFolder) {
        _tag_TScanileInfo& record = m_listFileInfo[index];
        // Another run (an upload of the file) gave the record its document meanwhile: that one stands.
        if (record.pProcess != nullptr) {
            releaseDocument(process);
            return record.pProcess;
        }
        // Its row shows the file as it is now.
        const FileFacts& facts = process->receivedFacts();
        record.pProcess = process;
        record.nPageCount = pageCount;
        record.nFileSize = hundredBytes(facts.size);
        record.strTime = modifiedTime(facts);
        process->GetImageSize(record.nColorType, record.nResolution);
        rememberRecord(record);
        m_pageImages.use(process);
        return process;
    }
    // Its row went meanwhile (another folder is shown): the document waits for the next listing of its folder
    // while its file stays as it opened it.
    if (!unchangedSinceOpened(process->receivedFacts(), factsOfPath(path))) {
        releaseDocument(process);
        return nullptr;
    }
    const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
    rememberRecord(record);
    m_pageImages.use(process);
    keepDocument(record);
    return process;
}

void FileListWidget::forgetKeptFiles()
{
    m_kept.clear();
    m_failed.clear();
    m_records.clear();
}

void FileListWidget::forgetDocument(ImageProcess* process)
{
    for (_tag_TScanileInfo& listed : m_listFileInfo) {
        if (listed.pProcess == process)
            listed.pProcess = nullptr;
    }
    m_kept.forget(process);
}

// ---------------------------------------------------------------- records kept across runs

void FileListWidget::takeReadRecords()
{
    if (m_recordsTaken)
        return;
    m_recordsTaken = true;
    const KeptRecords& read = m_recordsRead.get();
    m_records.addOlder(read.records);
    m_failed.addOlder(read.failures);
    m_recordsRead = std::shared_future<KeptRecords>();
}

void FileListWidget::saveRecords()
{
    // Before the file's records are taken, a write would lose them; after the last write, the run ends.
    if (!m_recordsTaken || m_recordsClosed)
        return;
    if (m_records.changes() == m_savedChanges && m_failed.changes() == m_savedFailures)
        return;
    m_savedChanges = m_records.changes();
    m_savedFailures = m_failed.changes();
    m_recordsFile.save(KeptRecords{m_records, m_failed.waiting()});
    m_pRecordsTimer->setInterval(
        static_cast<int>(qBound<qint64>(kRecordsCheckMs, m_recordsFile.lastWriteMs() * kRecordsWriteShare, 600000)));
}

// ---------------------------------------------------------------- page images kept

QSet<ImageProcess*> FileListWidget::heldDocuments() const
{
    QSet<ImageProcess*> held;
    for (const _tag_TScanileInfo& record : qAsConst(m_listFileInfo)) {
        if (record.pProcess != nullptr)
            held.insert(record.pProcess);
    }
    for (ImageProcess* kept : m_kept.documents())
        held.insert(kept);
    return held;
}

void FileListWidget::givePageImagesUp(const QList<ImageProcess*>& going)
{
    for (ImageProcess* process : going) {
        // Its record stays: the row shows it, and the page images are made again when they are wanted.
        forgetDocument(process);
        releaseDocument(process);
    }
}

void FileListWidget::trimPageImages()
{
    givePageImagesUp(m_pageImages.overBudget(heldDocuments()));
}

bool FileListWidget::makeRoomFor(qint64 needed)
{
    const qint64 free = freeBytesOf(g_strWorkPath);
    if (free >= 0 && needed <= free)
        return true;
    const QList<ImageProcess*> going = m_pageImages.freeing(heldDocuments(), free < 0 ? needed : needed - free);
    givePageImagesUp(going);
    return !going.isEmpty();
}

// ---------------------------------------------------------------- scan record log

bool FileListWidget::OutputToLog(bool ok)
{
    _tag_TLogInfo record = EmptyLogInfo();
    if (ok) {
        record = m_logInfo;
        if (record.strName.isEmpty() || record.nPageCount == 0) {
            const bool folder = record.bFolder;
            const int files = record.nFileCount;
            record = EmptyLogInfo();
            record.bFolder = folder;
            record.nFileCount = files;
        }
    }
    return AppendLogRecord(ScanLogPath(), record);
}

void FileListWidget::ClearLogInfo()
{
    m_logInfo = EmptyLogInfo();
}

// ---------------------------------------------------------------- saving and OCR

bool FileListWidget::chooseSaveTarget(int mode, QString& path, QString& suffix)
{
    FileDialog dialog(this);
    dialog.setMode(mode, false, QString());
    dialog.setFilter(tr(kSaveFilter));
    if (dialog.show() != 1)
        return false;
    dialog.selectfile(path);
    suffix = dialog.getSufix();
    return !path.isEmpty();
}

bool FileListWidget::SaveFile(const QString&)
{
    const QStringList names = checkedNames();
    if (names.isEmpty())
        return false;
    QString target;
    QString suffix;
    if (names.size() == 1) {
        if (!chooseSaveTarget(FileDialog::SaveMode, target, suffix))
            return false;
        // The checked file is saved, whatever file is on display.
        withDocument(joinPath(m_strCurrentDir, names.first()), [this, target, suffix](ImageProcess* process) {
            emit SaveEnd_sig(process != nullptr && saveDocument(process, target, suffix));
        });
        return true;
    }
    if (!chooseSaveTarget(FileDialog::FolderMode, target, suffix))
        return false;
    CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextSaving)));
    saveNames(names, target, suffix, false);
    return true;
}

bool FileListWidget::saveDocument(ImageProcess* process, const QString& target, const QString& suffix)
{
    m_pageImages.setBusy(process, true);
    const bool saved = process->saveFile(target, suffix);
    m_pageImages.setBusy(process, false);
    trimPageImages();
    return saved;
}

void FileListWidget::saveNames(QStringList names, const QString& folder, const QString& suffix, bool result)
{
    while (!names.isEmpty()) {
        QString name = names.takeFirst();
        bool found = false;
        for (int i = 0; i < m_pThumbList->count() && !g_bSaveImageCancle; ++i) {
            if (m_pThumbList->item(i)->text() == name) {
                found = true;
                break;
            }
        }
        if (!found)
            continue;
        const QString path = joinPath(m_strCurrentDir, name);
        name.replace(QFileInfo(path).suffix().toLower(), suffix.toLower());
        const QString target = joinPath(folder, name);
        if (ImageProcess* process = documentAtHand(path)) {
            result = saveDocument(process, target, suffix);
            continue;
        }
        // The rest goes on once this document has been made again.
        withDocument(path, [this, names, folder, suffix, target, result](ImageProcess* process) {
            saveNames(names, folder, suffix, process != nullptr ? saveDocument(process, target, suffix) : result);
        });
        return;
    }
    closeProgress();
    emit SaveEnd_sig(result);
}

void FileListWidget::recognise(ImageProcess* process, int mode, const QString& path, int page)
{
    CreateProcess(0, GetString(kTextRunning));
    m_pageImages.use(process);
    process->runOCR(mode, path, page);
    // Its page images stay while the job works on them; those kept are trimmed once it has gone.
    for (QThread* job : process->findChildren<QThread*>())
        connect(job, &QObject::destroyed, this, [this]() { trimPageImages(); }, Qt::QueuedConnection);
}

void FileListWidget::ExecuteOCR(const QString& current, int page)
{
    m_pDisplayWidget->ReadText(QString());
    m_pDisplayWidget->m_bShowText = true;
    const int row = currentViewRow();
    const _tag_TScanileInfo record = GetFileInfo(row >= 0 ? rowPath(row) : current);
    if (record.bFolder)
        return;
    withDocument(record.strFilePath, [this, page](ImageProcess* process) {
        if (process == nullptr)
            return;
        const QFileInfo source(process->m_strFilePath);
        QString name = source.fileName();
        if (source.suffix().isEmpty())
            name += QStringLiteral(".txt");
        else
            name.replace(source.suffix(), QStringLiteral("txt"));
        EnsureWorkPath();
        recognise(process, 0, joinPath(g_strWorkPath, name), page);
        m_nOcrPage = page;
    });
}

void FileListWidget::OnOCREnd(QString source, QString textPath)
{
    if (!textPath.isEmpty()) {
        const int index = GetScanFileIndex(source);
        if (index >= 0) {
            m_listFileInfo[index].strTextPath = textPath;
            m_pDisplayWidget->ReadText(textPath);
        }
    }
    closeProgress();
}

void FileListWidget::OnPressSave()
{
    SaveDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString target;
    const bool text = dialog.GetSaveInfo(target);
    const int row = currentViewRow();
    const _tag_TScanileInfo record = row >= 0 ? GetFileInfo(rowPath(row)) : _tag_TScanileInfo();
    if (text && !record.strTextPath.isEmpty()) {
        if (QFile::copy(record.strTextPath, target))
            return;
        QFile::remove(target);
        if (QFile::copy(record.strTextPath, target))
            return;
    }
    if (record.bFolder)
        return;
    withDocument(record.strFilePath, [this, text, target](ImageProcess* process) {
        if (process != nullptr)
            recognise(process, text ? 0 : 1, target, m_nOcrPage);
    });
}

// ---------------------------------------------------------------- refresh

bool FileListWidget::guiStep(const QPointer<FileListWidget>& browser, const std::function<bool()>& stillCurrent,
                             const std::function<void()>& fn)
{
    bool ran = false;
    dispatchMainSync([&]() {
        if (browser.isNull() || !stillCurrent())
            return;
        fn();
        ran = true;
        if (browser->m_pStepCounter != nullptr)
            ++*browser->m_pStepCounter;
    });
    return ran;
}

void FileListWidget::Refresh(bool full)
{
    const int id = ++m_nRefreshId;
    m_bRefreshDone = false;
    m_strUpFolder = QString();
    CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextLoading)));
    ClearList();
    m_pPathLabel->setText(m_strCurrentDir);
    // Without full, a file keeps its document while it stays as its document opened it: the next listing
    // of its folder shows it from there. A full refresh opens every file again; the dropped documents go
    // once no job uses them.
    if (full)
        forgetKeptFiles();
    for (const _tag_TScanileInfo& record : qAsConst(m_listFileInfo)) {
        if (full)
            releaseDocument(record.pProcess);
        else
            keepDocument(record);
    }
    clearRecords();
    // The listing looks again at the file of each kept document: one replaced or gone lets go.
    const QList<QPair<QString, FileFacts>> kept = m_kept.files();
    const QPointer<FileListWidget> self(this);
    const QString folder = m_strCurrentDir;
    const QString root = g_strRootPath;
    const std::shared_future<KeptRecords> read = m_recordsTaken ? std::shared_future<KeptRecords>() : m_recordsRead;
    dispatchAsync([self, id, full, folder, root, kept, read]() {
        listFolder(self, id, full, folder, root, kept, read);
    });
}

void FileListWidget::listFolder(QPointer<FileListWidget> browser, int refreshId, bool full, QString folder,
                                QString root, QList<QPair<QString, FileFacts>> kept,
                                std::shared_future<KeptRecords> read)
{
    const auto current = [&browser, refreshId]() { return browser->m_nRefreshId == refreshId; };
    QStringList folders;
    QStringList files;
    QList<FileFacts> facts;
    // Read through the folder's descriptor, opened beneath the root: a folder swapped for a link shows as empty.
    RootFolder dir;
    dir.open(root, folder);
    for (const RootFolder::Entry& entry : dir.entries()) {
        if (g_bSaveImageCancle)
            break;
        if (entry.folder)
            folders << joinPath(folder, entry.name);
        else if (kListedTypes.contains(QFileInfo(entry.name).suffix().toUpper())) {
            files << joinPath(folder, entry.name);
            facts << entry.facts;
        }
    }
    QList<QPair<QString, FileFacts>> changed;
    for (const QPair<QString, FileFacts>& file : kept) {
        if (!unchangedSinceOpened(file.second, factsOfPath(file.first)))
            changed.append(file);
    }
    const QString up = folder == root ? QString() : parentFolder(folder);
    // What the folder rows show, looked at here rather than on the GUI thread.
    QList<FolderContent> contents;
    for (const QString& path : qAsConst(folders)) {
        unsigned long bytes = 0;
        const int entries = GetFolderInfo(path, bytes);
        contents.append({entries, static_cast<qint64>(bytes)});
    }
    // The records of earlier runs are there before any file is looked up.
    if (read.valid())
        read.wait();
    if (!guiStep(browser, current, [&]() {
            browser->takeReadRecords();
            browser->letGoOfChanged(changed);
            browser->m_listFolders = folders;
            browser->m_listFiles = files;
            browser->m_strUpFolder = up;
            QMutexLocker lock(&processmutex);
            browser->m_nFinishedCount = 0;
        }))
        return;
    if (g_bSaveImageCancle) {
        guiStep(browser, current, [&]() { browser->m_bRefreshDone = true; });
        return;
    }
    // Rows go in a few steps, folders first: each step a batch, the views' updates held meanwhile.
    for (int from = 0; from < folders.size() && !g_bSaveImageCancle;) {
        if (!guiStep(browser, current, [&]() { from = browser->listFolders(folders, contents, from, full); }))
            return;
    }
    for (int from = 0; from < files.size() && !g_bSaveImageCancle;) {
        const auto step = [&]() { from = browser->listFiles(files, facts, from, folders.size(), full); };
        if (!guiStep(browser, current, step))
            return;
    }
    guiStep(browser, current, [&]() { browser->finishRefresh(); });
}

int FileListWidget::listFolders(const QStringList& folders, const QList<FolderContent>& contents, int from, bool full)
{
    const HeldViews held(m_pTable, m_pThumbList);
    return inStep(from, folders.size(), [&](int i) {
        const QString& path = folders[i];
        if (full || !GetCurrentFile(path, true)) {
            logAdding(path, true, false);
            addFolderRecord(path, contents[i].entries, contents[i].bytes, i);
            return;
        }
        const int index = GetScanFileIndex(path);
        m_listFileInfo[index].nPageCount = contents[i].entries;
        m_listFileInfo[index].nFileSize = hundredBytes(contents[i].bytes);
        // A folder that an upload made during the refresh may have its row already.
        if (isShown(path))
            return;
        placeRow(m_listFileInfo[index], i,
                 newThumbnailItem(m_folderThumbnail, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
    });
}

int FileListWidget::listFiles(const QStringList& files, const QList<FileFacts>& facts, int from, int folders, bool full)
{
    const HeldViews held(m_pTable, m_pThumbList);
    return inStep(from, files.size(), [&](int j) { listFile(files[j], facts[j], full, folders + j); });
}

void FileListWidget::listFile(const QString& path, const FileFacts& facts, bool full, int row)
{
    if (!full && GetCurrentFile(path, false)) {
        // An upload into the shown folder that finished during the refresh has its row already.
        if (!isShown(path)) {
            const _tag_TScanileInfo record = GetFileInfo(path);
            QListWidgetItem* item = newThumbnailItem(QIcon(), QFileInfo(path).fileName());
            placeRow(record, row, item);
            if (record.nFileSize > 0 && record.pProcess != nullptr)
                showPicture(item, pictureOf(QByteArray(), record.pProcess));
        }
        QMutexLocker lock(&processmutex);
        ++m_nFinishedCount;
        return;
    }
    if (!full) {
        // A file as it was when it was recorded is shown from its record (and its kept document, if any); one
        // whose opening failed, and that has not changed since, is opened again only when a passing failure's
        // pause is over.
        ImageProcess* kept = m_kept.take(path, facts);
        const FileRecords::Record* recorded = m_records.find(path, facts);
        const FailedOpenings::Next next = m_failed.next(path, facts);
        if (recorded != nullptr) {
            showRecordedFile(recorded->info, kept, recorded->thumbnail, row);
        } else if (kept != nullptr) {
            _tag_TScanileInfo record = fileRecord(kept, path, kept->GetPageNumber());
            rememberRecord(record);
            showRecordedFile(record, kept, QByteArray(), row);
        } else if (next != FailedOpenings::Next::Wait) {
            // A run under way for the file (an earlier refresh's or its upload's) gives its row when it ends.
            ImageProcess* running = m_pathRuns.value(path, nullptr);
            if (running == nullptr && next == FailedOpenings::Next::Retry) {
                startRun(path, false, true);
            } else if (running == nullptr) {
                AddtoList(path, false, full, false, row);
            } else if (m_refreshRuns.contains(running)) {
                m_refreshRuns[running] = m_nRefreshId;
            } else {
                m_standIns.insert(running, m_nRefreshId);
            }
            return;
        }
        QMutexLocker lock(&processmutex);
        ++m_nFinishedCount;
        return;
    }
    AddtoList(path, false, full, false, row);
}

void FileListWidget::showRecordedFile(const _tag_TScanileInfo& info, ImageProcess* process,
                                      const QByteArray& thumbnail, int row)
{
    _tag_TScanileInfo record = info;
    record.pProcess = process;
    record.nIndex = m_listFileInfo.size();
    appendRecord(record);
    if (process != nullptr)
        m_pageImages.use(process);
    // Its thumbnail takes the same place as its row.
    QListWidgetItem* item = newThumbnailItem(QIcon(), QFileInfo(record.strFilePath).fileName());
    placeRow(record, row, item);
    showPicture(item, pictureOf(thumbnail, process));
}

void FileListWidget::finishRefresh()
{
    m_pUpBtn->setEnabled(!m_strUpFolder.isEmpty());
    if (!m_listFiles.isEmpty()) {
        const _tag_TScanileInfo record = GetFileInfo(m_listFiles.last());
        if (!record.bFolder && record.pProcess != nullptr) {
            m_pageImages.showing(record.pProcess);
            record.pProcess->showpage(0);
            emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
        }
    }
    if (m_pThumbList->count() == 0) {
        m_pDisplayWidget->SetImage(QVariant());
    } else {
        m_pThumbList->setCurrentRow(m_pThumbList->count() - 1);
        m_pTable->selectRow(m_pThumbList->count() - 1);
    }
    int finished = 0;
    {
        QMutexLocker lock(&processmutex);
        finished = m_nFinishedCount;
    }
    if (finished >= m_listFiles.size())
        closeProgress();
    trimPageImages();
    m_bRefreshDone = true;
}

// ---------------------------------------------------------------- deletion

bool FileListWidget::removeReceivedFile(const _tag_TScanileInfo& record, const RootFolder* in)
{
    // Only the file its document opened goes, through its folder's descriptor; a file that stays keeps its
    // record and row.
    const FileRecords::Record* recorded = m_records.peek(record.strFilePath);
    const FileFacts facts = record.pProcess != nullptr ? record.pProcess->receivedFacts()
        : recorded != nullptr                          ? recorded->facts
                                                       : FileFacts();
    RootFolder own;
    const RootFolder* folder = in;
    if (folder == nullptr) {
        own.open(g_strRootPath, folderOfPath(record.strFilePath));
        folder = &own;
    }
    if (!facts.known() || !folder->removeFile(nameOfPath(record.strFilePath), facts))
        return false;
    if (record.pProcess != nullptr) {
        forgetDocument(record.pProcess);
        releaseDocument(record.pProcess);
    }
    m_failed.forget(record.strFilePath);
    m_records.remove(record.strFilePath);
    return true;
}

bool FileListWidget::DeleteOneItem(int row)
{
    const QListWidgetItem* thumb = m_pThumbList->item(row);
    if (thumb == nullptr)
        return false;
    const QString path = joinPath(m_strCurrentDir, thumb->text());
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return false;
    const _tag_TScanileInfo record = m_listFileInfo.at(index);
    if (record.bFolder) {
        if (DeleteFolder(path) <= 0)
            return false;
    } else if (!m_listReceived.contains(path) || !removeReceivedFile(record)) {
        return false;
    }
    RemoveInfo(path);
    m_pTable->removeRow(row);
    m_pTable->clearSelection();
    delete m_pThumbList->takeItem(row);
    return true;
}

int FileListWidget::DeleteFolder(const QString& dir)
{
    RootFolder folder;
    return folder.open(g_strRootPath, dir) ? deleteFolder(folder) : 0;
}

int FileListWidget::deleteFolder(const RootFolder& folder)
{
    // Entries are looked at and removed through the folder's descriptor; links are no entries.
    const QList<RootFolder::Entry> entries = folder.entries();
    if (entries.isEmpty())
        return m_listReceived.contains(folder.path()) && folder.removeSelf() ? 1 : 0;
    int count = 0;
    for (const RootFolder::Entry& entry : entries) {
        if (entry.folder) {
            RootFolder inner;
            if (inner.openIn(folder, entry.name))
                count += deleteFolder(inner);
            continue;
        }
        const _tag_TScanileInfo record = GetFileInfo(joinPath(folder.path(), entry.name));
        if (record.strFilePath.isEmpty() || record.bFolder || record.nFileSize <= 0 ||
            !m_listReceived.contains(record.strFilePath))
            continue;
        if (!removeReceivedFile(record, &folder))
            continue;
        RemoveInfo(record.strFilePath);
        ++count;
    }
    if (folder.removeSelf())
        ++count;
    return count;
}

void FileListWidget::RemoveInfo(const QString& path)
{
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return;
    m_listFileInfo.removeAt(index);
    for (int i = index; i < m_listFileInfo.size(); ++i)
        --m_listFileInfo[i].nIndex;
    m_recordIndex.clear();
    for (int i = 0; i < m_listFileInfo.size(); ++i) {
        if (!m_recordIndex.contains(m_listFileInfo.at(i).strFilePath))
            m_recordIndex.insert(m_listFileInfo.at(i).strFilePath, i);
    }
}

void FileListWidget::OnDelete()
{
    const int row = currentViewRow();
    if (row < 0)
        return;
    if (!DeleteOneItem(row)) {
        XMessageBox(GetString(kTextNotDeletable), 1, 1);
        return;
    }
    Refresh(false);
    m_pDisplayWidget->SetImage(QVariant());
    emit OpenFileEnd_sig(QString(), 0);
}

void FileListWidget::DeleteItem()
{
    const QStringList names = checkedNames();
    if (names.isEmpty())
        return;
    int deleted = 0;
    for (const QString& name : names) {
        for (int i = 0; i < m_pThumbList->count(); ++i) {
            if (m_pThumbList->item(i)->text() == name) {
                deleted += DeleteOneItem(i) ? 1 : 0;
                break;
            }
        }
    }
    if (deleted < names.size())
        XMessageBox(GetString(kTextNotDeletable), 1, 1);
    if (deleted > 0) {
        Refresh(false);
        m_pDisplayWidget->SetImage(QVariant());
        emit OpenFileEnd_sig(QString(), 0);
    }
}
