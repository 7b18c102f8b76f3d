// Browser of received files: the files and folders of one folder under the FTP root, as a table and as thumbnails.
#include "Gui/FileListWidget.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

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
#include "Common/PageFileDeletions.h"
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
#include "Gui/FileListShared.h"

using namespace filelist;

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

    m_pPathLabel = new QLabel(readableName(m_strCurrentDir), this);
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
    // Every item has the same size: a layout of many places them without asking each one.
    m_pThumbList->setUniformItemSizes(true);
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

    // A conversion that finds no room asks for the page images kept but not in use; its thread then waits until
    // they, and those handed over for deleting before, are gone.
    setWorkRoomMaker([self = QPointer<FileListWidget>(this)](qint64 needed) {
        bool made = false;
        quint64 deletions = 0;
        dispatchMainSync([&]() {
            if (!self.isNull())
                made = self->makeRoomFor(needed);
            deletions = lastPageFileDeletion();
        });
        if (made)
            waitForPageFileDeletions(deletions);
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
    // A later record of the same path may be of the other kind.
    for (int i : m_recordIndex.value(path)) {
        if (m_listFileInfo.at(i).bFolder == folder)
            return true;
    }
    return false;
}

int FileListWidget::GetScanFileIndex(const QString& path) const
{
    const auto found = m_recordIndex.constFind(path);
    return found == m_recordIndex.constEnd() ? -1 : found->first();
}

void FileListWidget::appendRecord(const _tag_TScanileInfo& record)
{
    m_recordIndex[record.strFilePath].append(m_listFileInfo.size());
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
    const QString fileName = record.strFilePath.section(QLatin1Char('/'), -1);
    QTableWidgetItem* name = new QTableWidgetItem(icon, readableName(fileName));
    name->setData(kNameRole, fileName);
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
    const QString shown = readableName(name);
    QListWidgetItem* item = new QListWidgetItem(icon, shown);
    item->setData(kNameRole, name);
    item->setSizeHint(QSize(150, 150));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    item->setToolTip(shown);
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
        const QString name = itemName(m_pThumbList->item(row));
        if (name.isEmpty())
            continue;
        int& count = m_shownNames[name];
        count += by;
        if (count <= 0)
            m_shownNames.remove(name);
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
    const QString name = itemName(m_pThumbList->item(row));
    if (!name.isEmpty())
        return name;
    const QTableWidgetItem* cell = m_pTable->item(row, ColumnName);
    return cell != nullptr ? cell->data(kNameRole).toString() : QString();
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
    // Most arrivals are new files: the rows are searched only when one shows the file.
    if (!isShown(path))
        return;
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

void FileListWidget::selectShownDocument()
{
    ImageProcess* shown = m_pageImages.shown();
    QString path;
    for (const _tag_TScanileInfo& record : qAsConst(m_listFileInfo)) {
        if (shown != nullptr && record.pProcess == shown) {
            path = record.strFilePath;
            break;
        }
    }
    m_wantedPath = path;
    const int row = path.isEmpty() ? -1 : shownRowOf(path);
    m_nCurrentRow = row;
    if (row >= 0) {
        selectRow(row);
        return;
    }
    m_pTable->setCurrentCell(-1, -1);
    m_pTable->clearSelection();
    m_pThumbList->setCurrentRow(-1);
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
    CheckItem(row, joinPath(m_strCurrentDir, itemName(item)), false);
}

void FileListWidget::ListItemDoubleClicked(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    const int row = m_pThumbList->currentRow();
    m_nCurrentRow = row;
    m_pTable->selectRow(row);
    CheckItem(row, joinPath(m_strCurrentDir, itemName(item)), true);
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
                names << itemName(thumb);
        }
    } else {
        for (int i = 0; i < m_pThumbList->count(); ++i) {
            if (m_pThumbList->item(i)->checkState() == Qt::Checked)
                names << itemName(m_pThumbList->item(i));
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
        if (process == nullptr || file != m_wantedPath || page >= process->GetPageNumber())
            return;
        turnAside(process, rotation, page);
    });
}

void FileListWidget::turnAside(ImageProcess* process, int rotation, int page)
{
    // A copy of the page's record is turned with its image file on the job's thread; the document takes it back
    // here at the end, so that nothing reads it while it changes.
    const auto turned = std::make_shared<tagTImageInfo>(process->m_listImages.at(page));
    const QString before = turned->strImagePath;
    const QString file = m_wantedPath;
    const quint64 asked = m_pDisplayWidget->pagesAsked();
    m_pageImages.setBusy(process, true);
    startJob(process, GetString(kTextRunning), [turned, rotation]() { return ImageProcess::TurnPage(*turned, rotation); },
             [this, process, document = QPointer<ImageProcess>(process), page, before, turned, file, asked](bool ok) {
                 m_pageImages.setBusy(process, false);
                 if (ok && document && page < document->GetPageNumber() &&
                     document->m_listImages.at(page).strImagePath == before) {
                     // A document released meanwhile takes its turned page too, which then goes with it.
                     document->m_listImages[page] = *turned;
                     // The turned page is shown unless another page or file was asked for meanwhile.
                     const bool held = m_pageImages.holds(document.data());
                     if (held && file == m_wantedPath && m_pDisplayWidget->pagesAsked() == asked) {
                         m_pageImages.showing(document);
                         document->showpage(page);
                     } else if (held) {
                         m_pageImages.use(document);
                     }
                 }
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
    ++m_nCancels;
    // A document being made is given up: nothing waits for it any more, and its page images go when its run ends.
    // The row of the document still shown becomes the current one again, since the current row chooses the document
    // that page changes, turns, saves and OCR act on.
    if (m_remakes.cancelAll())
        selectShownDocument();
    // A save or a turn that runs cannot stop in the middle of a file: it ends, without the window; the requests
    // that wait for it are given up.
    m_jobs.cancel();
    closeProgress();
}

void FileListWidget::holdProgress(const QString& label)
{
    const bool ownWindow = m_pProgressDlg == nullptr;
    CreateProcess(0, label);
    if (ownWindow)
        m_keptProgress = m_pProgressDlg;
}

void FileListWidget::closeKeptProgress()
{
    if (m_pProgressDlg != nullptr && m_pProgressDlg == m_keptProgress)
        closeProgress();
}

void FileListWidget::closeProgress()
{
    // A document still being made for a request, a save or a turn, or a request waiting for one keeps the window
    // up; the window closes once they have ended.
    if (m_remakes.waiting() || m_jobs.holdingWindow()) {
        m_keptProgress = m_pProgressDlg;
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
    const qint64 bytes = m_pageImages.forget(process);
    QList<QThread*> running;
    for (QThread* job : process->findChildren<QThread*>()) {
        if (job->isRunning())
            running << job;
    }
    // Its page image files are deleted aside: a large one takes long to go.
    if (running.isEmpty()) {
        deletePageFilesAside(process->takePageFiles(bytes));
        delete process;
        return;
    }
    // An OCR job still works on the document: it goes when the last job has ended.
    for (QThread* job : running) {
        connect(job, &QThread::finished, process, [process, bytes]() {
            for (QThread* other : process->findChildren<QThread*>()) {
                if (other->isRunning())
                    return;
            }
            deletePageFilesAside(process->takePageFiles(bytes));
            process->deleteLater();
        });
    }
}

// ---------------------------------------------------------------- page images kept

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
    givePageImagesUp(m_pageImages.overBudget());
}

bool FileListWidget::makeRoomFor(qint64 needed)
{
    // Page images handed over for deleting make room once they are gone: the conversion waits for them.
    const qint64 free = PageImageCache::freeSoon();
    if (free >= 0 && needed <= free)
        return true;
    const QList<ImageProcess*> going = m_pageImages.freeing(free < 0 ? needed : needed - free);
    givePageImagesUp(going);
    return !going.isEmpty();
}
