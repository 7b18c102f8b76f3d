// Browser of received files: the files and folders of one folder under the FTP root, as a table and as thumbnails.
#include "Gui/FileListWidget.h"

#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Document/FileIdentity.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListShared.h"
#include "Gui/OCRText.h"
#include "Image/PageImage.h"
#include "Gui/PathLabel.h"
#include "Gui/ProgressDlg.h"
#include "Gui/ThumbnailFiller.h"

using namespace filelist;

namespace {

const char* const kIconFolder = ":/res/res/folder.png";
const char* const kIconFolderThumb = ":/res/res/folder1.png";
const char* const kIconImage = ":/res/res/img.bmp";
const char* const kIconPdf = ":/res/res/PDF.png";
const char* const kIconUp = ":/res/res/up.png";

// Columns of the table.
enum Column { ColumnCheck = 0, ColumnName, ColumnSize, ColumnType, ColumnPages, ColumnCount };

// Thumbnails read from page image files kept at most (a few kilobytes each).
constexpr int kMostReadThumbnails = 1024;

// Room around a cell's text besides the style's margins.
constexpr int kCellPadding = 16;

// Thumbnail box of the page thumbnails.
constexpr int kThumbLong = 128;
constexpr int kThumbShort = 96;

// What a row's size and page count cells show of its record (a folder counts its entries as pages).
QString sizeText(const _tag_TScanileInfo& record)
{
    return QString::number(record.nFileSize / 10.0, 'f', 1) + "KB";
}

QString pagesText(const _tag_TScanileInfo& record)
{
    return record.nPageCount > 0 ? QString::number(record.nPageCount) : QString();
}

}  // namespace

FileListWidget::FileListWidget(FolderModel* model, DisplayImageWidget* view, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_pDisplayWidget(view)
{
    setObjectName(QStringLiteral("FileListWidget"));
    registerImageInfoType();

    m_pPathLabel = new PathLabel(readableName(m_model->currentDir()), this);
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
    ChangeDisplayMode(true);

    m_iconFolder = QIcon(QString::fromLatin1(kIconFolder));
    m_iconImage = QIcon(QString::fromLatin1(kIconImage));
    m_iconPdf = QIcon(QString::fromLatin1(kIconPdf));
    QImageReader folder(QString::fromLatin1(kIconFolderThumb));
    folder.setScaledSize(QSize(kThumbShort, kThumbShort));
    m_folderThumbnail = QIcon(QPixmap::fromImage(folder.read()));

    // The views follow the model; a mark the user sets in either view is the row's one mark.
    connect(m_pTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == ColumnCheck)
            m_model->setChecked(item->row(), item->checkState() == Qt::Checked);
    });
    connect(m_pThumbList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        m_model->setChecked(m_pThumbList->row(item), item->checkState() == Qt::Checked);
    });
    connect(model, &FolderModel::rowChecked, this, &FileListWidget::showCheck);
    // The current row is the model's: either view's moves it, and both follow it.
    connect(m_pTable, &QTableWidget::currentCellChanged, this, [this](int row) { m_model->setCurrentRow(row); });
    connect(m_pThumbList, &QListWidget::currentRowChanged, this, [this](int row) { m_model->setCurrentRow(row); });
    connect(model, &FolderModel::rowInserted, this, &FileListWidget::insertRow);
    connect(model, &FolderModel::rowRemoved, this, &FileListWidget::removeRow);
    connect(model, &FolderModel::rowChanged, this, &FileListWidget::changeRow);
    connect(model, &FolderModel::rowsCleared, this, &FileListWidget::clearRows);
    connect(model, &FolderModel::rowsHeld, this, &FileListWidget::holdRows);
    connect(model, &FolderModel::rowChosen, this, &FileListWidget::selectRow);
    connect(model, &FolderModel::folderShown, this,
            [this](const QString& dir) { m_pPathLabel->setText(readableName(dir)); });
    connect(model, &FolderModel::listingEnded, this,
            [this](const QString& up) { m_pUpBtn->setEnabled(!up.isEmpty()); });
    connect(model, &FolderModel::pageViewCleared, this, &FileListWidget::clearPageView);
    connect(model, &FolderModel::OpenFileEnd_sig, this, &FileListWidget::OpenFileEnd_sig);
    connect(model, &FolderModel::workChanged, this, &FileListWidget::followWork);
    connect(model, &FolderModel::documentMade, this, &FileListWidget::connectDocument);
}

FileListWidget::~FileListWidget() = default;

QString FileListWidget::labelOf(FolderModel::Work work)
{
    switch (work) {
    case FolderModel::Work::Loading:
        return GetString(kTextLoading);
    case FolderModel::Work::Saving:
        return GetString(kTextSaving);
    case FolderModel::Work::Running:
        break;
    }
    return GetString(kTextRunning);
}

// ---------------------------------------------------------------- rows

void FileListWidget::ShowTableHeader()
{
    const bool made = m_pTable->columnCount() < ColumnCount;
    m_pTable->setColumnCount(ColumnCount);
    m_pTable->setHorizontalHeaderLabels(
        {QString(), GetString(kTextFileName), GetString(kTextSize), GetString(kTextType), GetString(kTextPages)});
    if (made)
        fitColumns();
}

void FileListWidget::fitColumns()
{
    // The other columns are as wide as their header and the widest text they show; the name takes the rest of the
    // table's width, whatever the rows hold (nothing is measured row by row).
    QHeaderView* header = m_pTable->horizontalHeader();
    const QFontMetrics cells(m_pTable->font());
    const int padding = 2 * (m_pTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pTable) + 1) +
                        kCellPadding;
    const auto fit = [&](int column, int contents) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        header->resizeSection(column, qMax(header->sectionSizeHint(column), contents + padding));
    };
    const auto widest = [&cells](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = qMax(width, cells.horizontalAdvance(text));
        return width;
    };
    fit(ColumnCheck, m_pTable->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_pTable));
    fit(ColumnSize, widest({QStringLiteral("99999.9KB")}));
    const QString file = GetString(kTextFile);
    fit(ColumnType, widest({"TIFF " + file, "JPEG " + file, GetString(kTextFolder)}));
    fit(ColumnPages, widest({QStringLiteral("9999")}));
    header->setSectionResizeMode(ColumnName, QHeaderView::Stretch);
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
    // A name cut short at the column's edge shows whole under the pointer.
    name->setToolTip(readableName(fileName));
    name->setTextAlignment(left);
    m_pTable->setItem(row, ColumnName, name);

    QTableWidgetItem* size = new QTableWidgetItem(sizeText(record));
    size->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnSize, size);
    const QString type = record.bFolder ? GetString(kTextFolder) : suffix + QLatin1Char(' ') + GetString(kTextFile);
    QTableWidgetItem* typeItem = new QTableWidgetItem(type);
    typeItem->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnType, typeItem);
    QTableWidgetItem* pages = new QTableWidgetItem(pagesText(record));
    pages->setTextAlignment(Qt::AlignCenter);
    m_pTable->setItem(row, ColumnPages, pages);
}

void FileListWidget::insertRow(int at, const _tag_TScanileInfo& record, const RowPicture& picture)
{
    // The row and its thumbnail take the same place; the items being made tell the model nothing.
    const QSignalBlocker tableQuiet(m_pTable);
    const QSignalBlocker listQuiet(m_pThumbList);
    AddToTable(record, at);
    const QString name = record.strFilePath.section(QLatin1Char('/'), -1);
    QListWidgetItem* item = newThumbnailItem(picture.folder ? m_folderThumbnail : QIcon(), name);
    m_pThumbList->insertItem(at, item);
    showPicture(item, picture);
    if (m_pThumbList->updatesEnabled())
        m_pThumbList->scrollToBottom();
}

void FileListWidget::changeRow(int at, const _tag_TScanileInfo& record, const RowPicture& picture)
{
    if (QTableWidgetItem* size = m_pTable->item(at, ColumnSize))
        size->setText(sizeText(record));
    if (QTableWidgetItem* pages = m_pTable->item(at, ColumnPages))
        pages->setText(pagesText(record));
    if (QListWidgetItem* item = m_pThumbList->item(at))
        showPicture(item, picture);
}

void FileListWidget::removeRow(int at)
{
    m_pTable->removeRow(at);
    m_pTable->clearSelection();
    delete m_pThumbList->takeItem(at);
}

void FileListWidget::showCheck(int row, bool on)
{
    const Qt::CheckState state = on ? Qt::Checked : Qt::Unchecked;
    const QSignalBlocker tableQuiet(m_pTable);
    const QSignalBlocker listQuiet(m_pThumbList);
    if (QTableWidgetItem* cell = m_pTable->item(row, ColumnCheck))
        cell->setCheckState(state);
    if (QListWidgetItem* item = m_pThumbList->item(row))
        item->setCheckState(state);
}

void FileListWidget::clearRows()
{
    m_pTable->clearContents();
    m_pTable->setRowCount(0);
    ShowTableHeader();
    m_pThumbList->clear();
    m_pDisplayWidget->SetImage(QVariant());
    m_wantedPath.clear();
}

void FileListWidget::holdRows(bool held)
{
    m_pTable->setUpdatesEnabled(!held);
    m_pThumbList->setUpdatesEnabled(!held);
    if (!held)
        m_pThumbList->scrollToBottom();
}

void FileListWidget::clearPageView()
{
    m_pDisplayWidget->SetImage(QVariant());
}

void FileListWidget::ClearAllFiles()
{
    m_model->ClearAllFiles();
    m_pTable->setColumnCount(0);
}

void FileListWidget::connectDocument(ImageProcess* process)
{
    connect(process, &ImageProcess::SetImage_sig, m_pDisplayWidget, &DisplayImageWidget::SetImage);
    connect(process, &ImageProcess::OCREnd_sig, this, &FileListWidget::OnOCREnd);
}

// ---------------------------------------------------------------- thumbnails

void FileListWidget::keepThumbnail(const QString& path, const FileFacts& facts, const QSize& box, const QImage& picture)
{
    if (picture.isNull() || !facts.known())
        return;
    if (m_thumbnails.size() >= kMostReadThumbnails)
        m_thumbnails.clear();
    m_thumbnails.insert(path, ReadThumbnail{facts, box, picture});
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

void FileListWidget::showPicture(QListWidgetItem* item, const RowPicture& picture)
{
    if (picture.jpeg.isEmpty() && picture.pageImage.isEmpty())
        return;
    if (!picture.jpeg.isEmpty()) {
        m_pThumbFiller->fromRecord(item, picture.jpeg);
        return;
    }
    // A page image's thumbnail at hand is shown at once; else a worker reads it. One that cannot be read leaves
    // the item without a picture.
    const QImage shown = thumbnailOf(picture.pageImage, picture.box);
    if (!shown.isNull()) {
        item->setIcon(QIcon(QPixmap::fromImage(shown)));
        return;
    }
    const QString path = picture.pageImage;
    const QSize box = picture.box;
    const FileFacts facts = factsOfPath(path);
    m_pThumbFiller->fromPageImage(item, path, box, [this, path, facts, box](const QImage& read) {
        keepThumbnail(path, facts, box, read);
    });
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

// ---------------------------------------------------------------- clicks

void FileListWidget::selectShownDocument()
{
    const QString path = m_model->shownPath();
    m_wantedPath = path;
    const int row = path.isEmpty() ? -1 : m_model->shownRowOf(path);
    m_model->setCurrentRow(row);
    if (row < 0) {
        m_pTable->setCurrentCell(-1, -1);
        m_pTable->clearSelection();
        m_pThumbList->setCurrentRow(-1);
    }
}

void FileListWidget::selectRow(int row)
{
    if (row < 0)
        return;
    m_pTable->selectRow(row);
    m_pThumbList->setCurrentRow(row);
}

void FileListWidget::CheckItem(int row, const QString& path, bool open)
{
    const _tag_TScanileInfo record = m_model->GetFileInfo(path);
    if (record.bFolder) {
        m_wantedPath.clear();
        if (open) {
            m_model->openFolder(record.strFilePath);
        } else {
            // The user asked to see the folder: the page view shows nothing.
            m_wantedPath = record.strFilePath;
            clearPageView();
            m_model->showPage(nullptr, 0);
            emit OpenFileEnd_sig(QString(), 0);
            // The document shown before is one of those kept now.
            m_model->trimPageImages();
        }
        return;
    }
    if (record.strFilePath.isEmpty() || record.nFileSize <= 0)
        return;
    const QString file = record.strFilePath;
    m_wantedPath = file;
    m_model->withDocument(file, [this, file, row](ImageProcess* process) {
        const int at = wantedRow(file, row);
        if (process != nullptr && at >= 0)
            showClicked(at, process);
    });
}

int FileListWidget::wantedRow(const QString& path, int row) const
{
    if (path != m_wantedPath)
        return -1;
    return m_model->rowPath(row) == path ? row : m_model->shownRowOf(path);
}

void FileListWidget::showClicked(int row, ImageProcess* process)
{
    const _tag_TScanileInfo record = m_model->GetFileInfo(m_model->rowPath(row));
    m_model->showPage(process, 0);
    emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
    m_model->setCurrentRow(row);
    selectRow(row);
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
    m_model->trimPageImages();
}

void FileListWidget::CellClicked(int row, int)
{
    clickRow(row, false);
}

void FileListWidget::CellDoubleClicked(int row, int)
{
    clickRow(row, true);
}

void FileListWidget::ListItemClicked(QListWidgetItem* item)
{
    // A click on the thumbnail of the item the user asked to see last does nothing.
    const int row = m_pThumbList->row(item);
    if (item == nullptr || m_model->rowPath(row) == m_wantedPath)
        return;
    clickRow(row, false);
}

void FileListWidget::ListItemDoubleClicked(QListWidgetItem* item)
{
    if (item != nullptr)
        clickRow(m_pThumbList->row(item), true);
}

void FileListWidget::clickRow(int row, bool open)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_model->setCurrentRow(row);
    selectRow(row);
    CheckItem(row, m_model->rowPath(row), open);
}

void FileListWidget::OnCheck()
{
    const int row = m_model->currentRow();
    if (row < 0)
        return;
    CheckItem(row, m_model->rowPath(row), false);
}

void FileListWidget::OnUpBtn()
{
    m_model->openFolder(m_model->upFolder());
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

// ---------------------------------------------------------------- views and check marks

void FileListWidget::ChangeDisplayMode(bool table)
{
    // Both views show the model's one set of check marks: nothing to carry over.
    m_bTableMode = table;
    m_pTable->setVisible(table);
    m_pThumbList->setVisible(!table);
    if (table)
        m_pTable->setFocus(Qt::OtherFocusReason);
    else
        m_pThumbList->setFocus(Qt::OtherFocusReason);
}

void FileListWidget::CheckAll(bool on)
{
    m_model->checkAll(on);
}

int FileListWidget::GetCheckFiles() const
{
    return m_model->checkedCount();
}

// ---------------------------------------------------------------- pages

_tag_TScanileInfo FileListWidget::pageRecord(const QString& path) const
{
    const int row = m_model->currentRow();
    return row >= 0 ? m_model->GetFileInfo(m_model->rowPath(row)) : m_model->GetFileInfo(path);
}

void FileListWidget::ChangePage(const QString& path, int page)
{
    const _tag_TScanileInfo record = pageRecord(path);
    if (record.bFolder || record.strFilePath.isEmpty() || page < 0 || page >= record.nPageCount)
        return;
    const QString file = record.strFilePath;
    m_wantedPath = file;
    m_model->withDocument(file, [this, file, page](ImageProcess* process) {
        if (process == nullptr || file != m_wantedPath)
            return;
        m_model->showPage(process, page);
        m_model->trimPageImages();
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
    m_model->withDocument(file, [this, file, rotation, page](ImageProcess* process) {
        if (process == nullptr || file != m_wantedPath || page >= process->GetPageNumber())
            return;
        // The turned page is shown unless another page or file was asked for meanwhile.
        const quint64 asked = m_pDisplayWidget->pagesAsked();
        const auto wanted = [this, file, asked]() {
            return file == m_wantedPath && m_pDisplayWidget->pagesAsked() == asked;
        };
        m_model->turnPage(process, rotation, page, wanted);
    });
}

// ---------------------------------------------------------------- the progress window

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
    // The documents' and save jobs' own work stops at the shared flag, the model's at its cancel.
    g_bSaveImageCancle = true;
    ++m_nCancels;
    // The row of the document still shown becomes the current one again when a document being made was given up,
    // since the current row chooses the document that page changes, turns, saves and OCR act on.
    if (m_model->cancelWork())
        selectShownDocument();
    closeProgress();
}

void FileListWidget::followWork()
{
    // Work that begins with no window open opens one, which closes once the model's work is all over.
    if (m_model->working()) {
        if (m_pProgressDlg == nullptr) {
            CreateProcess(0, labelOf(m_model->work()));
            m_keptProgress = m_pProgressDlg;
        }
        return;
    }
    if (m_pProgressDlg != nullptr && m_pProgressDlg == m_keptProgress)
        closeProgress();
}

void FileListWidget::closeProgress()
{
    // The model's work under way (a listing, OCR, a document being made for a request, a save or a turn, or a request
    // waiting for one) keeps the window up; it closes once that work has ended.
    if (m_model->working()) {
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

// ---------------------------------------------------------------- deletion

void FileListWidget::OnDelete()
{
    const int row = m_model->currentRow();
    if (row < 0)
        return;
    if (!m_model->DeleteOneItem(row)) {
        XMessageBox(GetString(kTextNotDeletable), 1, 1);
        return;
    }
    m_model->Refresh(false);
    clearPageView();
    emit OpenFileEnd_sig(QString(), 0);
}

void FileListWidget::DeleteItem()
{
    const int asked = m_model->checkedCount();
    if (asked == 0)
        return;
    const int deleted = m_model->deleteChecked();
    if (deleted < asked)
        XMessageBox(GetString(kTextNotDeletable), 1, 1);
    if (deleted > 0) {
        m_model->Refresh(false);
        clearPageView();
        emit OpenFileEnd_sig(QString(), 0);
    }
}
