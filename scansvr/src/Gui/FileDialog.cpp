// The receiver's own modal dialog for choosing a file to open, a file name to save under, or a folder.
#include "Gui/FileDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"

namespace {

// Runs a modal dialog whose list follows from m_strCurrentDir, m_nMode and m_strSuffix. setMode
// and setFilter choose the mode and the suffix, show fills the list through Refresh and blocks,
// and the caller then fetches the result with selectfile or selectfiles. Most steps to another
// folder record the old one for Back, change m_strCurrentDir and call Refresh. m_bReady is false
// while the code itself changes the widgets, so that the slots checking it do not take those
// changes for the user's. An empty m_strCurrentDir is the computer view, which lists only the
// root.
constexpr int kTextOk = 1;
constexpr int kTextCancel = 2;
constexpr int kTextSave = 5;
constexpr int kTextOpenTitle = 9;
constexpr int kTextLookIn = 11;
constexpr int kTextHome = 15;
constexpr int kTextComputer = 16;
constexpr int kTextDocuments = 17;
constexpr int kTextRecent = 18;
constexpr int kTextBack = 19;
constexpr int kTextUp = 20;
constexpr int kTextForward = 21;
constexpr int kTextFileName = 22;
constexpr int kTextFileType = 23;
constexpr int kTextOpen = 24;
constexpr int kTextSaveTitle = 25;
constexpr int kTextPictures = 30;
constexpr int kTextEmptyPath = 53;
constexpr int kTextBadName = 54;
constexpr int kTextChooseFolder = 91;
constexpr int kTextFolderName = 92;
constexpr int kTextMultiHint = 111;

const char* const kIconHome = ":/res/res/home.png";
const char* const kIconComputer = ":/res/res/computer.png";
const char* const kIconDisk = ":/res/res/iDisk.png";
const char* const kIconDocuments = ":/res/res/Documente.png";
const char* const kIconFolder = ":/res/res/folder.png";
const char* const kIconBack = ":/res/res/back.png";
const char* const kIconUp = ":/res/res/up.png";
const char* const kIconNext = ":/res/res/next.png";
const char* const kIconPdf = ":/res/res/PDF.png";
const char* const kIconImage = ":/res/res/img.bmp";

// Characters a file name may not hold.
const QString kForbidden = QStringLiteral("\\/:*?\"<>|");

// The row shows the readable form but keeps the name itself under kNameRole, so paths must be
// built and compared with nameOf and not with the row's text.
QListWidgetItem* nameItem(const char* icon, const QString& name)
{
    QListWidgetItem* item = new QListWidgetItem(QIcon(QString::fromLatin1(icon)), readableName(name));
    item->setData(kNameRole, name);
    return item;
}

// The name an item of the file list stands for.
QString nameOf(const QListWidgetItem* item)
{
    return item->data(kNameRole).toString();
}

QToolButton* navigationButton(QWidget* parent, int tip, const char* icon)
{
    QToolButton* button = new QToolButton(parent);
    button->setFixedSize(24, 24);
    button->setToolTip(GetString(tip));
    const QPixmap picture(QString::fromLatin1(icon));
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
    button->setAutoRaise(true);
    button->setEnabled(false);
    return button;
}

// Carries no kNameRole data: PathListItemChanged tells the places apart by row, so Computer must
// be added first and Home second.
QListWidgetItem* placeItem(const char* icon, int text)
{
    QListWidgetItem* item = new QListWidgetItem(QIcon(QString::fromLatin1(icon)), GetString(text));
    item->setSizeHint(QSize(80, 35));
    return item;
}

}  // namespace

// The parent is ignored and the dialog gets none, so Qt's object tree will not delete it for the
// caller. The widgets take their first values before the signals are connected, so none of that
// setup reaches a slot.
FileDialog::FileDialog(QWidget*)
    : QDialog(nullptr)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(GetString(kTextOpenTitle));
    setMinimumSize(650, 400);

    m_places[PlaceHome] = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    m_places[PlaceComputer] = QString();
    m_places[PlaceRoot] = QStringLiteral("/");
    m_places[PlaceDocuments] = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    m_strCurrentDir = g_strLastPath.isEmpty() ? m_places[PlaceHome] : g_strLastPath;

    m_pLookInLabel = new QLabel(GetString(kTextLookIn), this);
    m_pPathCombo = new QComboBox(this);
    m_pPathCombo->setObjectName(QStringLiteral("places"));
    // Has to come before fillPlaces, which adds the recent rows only if this place is set.
    if (!g_strLastPath.isEmpty()) {
        m_places[PlaceRecent] = g_strLastPath;
        m_strRecentName = readableName(GetRPath(g_strLastPath));
    }
    fillPlaces();
    int place = PlaceHome;
    // IsExistPath gives the first match, so a last path equal to the home folder selects Home. A
    // match on the recent place itself moves one row on, past its heading.
    if (!g_strLastPath.isEmpty() && IsExistPath(g_strLastPath, place) && place == PlaceRecent)
        place = PlaceRecent + 1;
    m_pPathCombo->setCurrentIndex(place);

    m_pBackBtn = navigationButton(this, kTextBack, kIconBack);
    m_pUpBtn = navigationButton(this, kTextUp, kIconUp);
    m_pNextBtn = navigationButton(this, kTextForward, kIconNext);

    m_pPlaceList = new QListWidget(this);
    m_pPlaceList->setObjectName(QStringLiteral("sideList"));
    m_pPlaceList->setMaximumWidth(120);
    m_pPlaceList->setMovement(QListView::Static);
    m_pPlaceList->setSpacing(4);
    m_pPlaceList->addItem(placeItem(kIconComputer, kTextComputer));
    m_pPlaceList->addItem(placeItem(kIconHome, kTextHome));
    m_pPlaceList->scrollToBottom();
    m_pPlaceList->setCurrentRow(1);

    m_pFileList = new QListWidget(this);
    m_pFileList->setObjectName(QStringLiteral("fileList"));
    m_pFileList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pFileNameLabel = new QLabel(GetString(kTextFileName), this);
    m_pFileNameEdit = new QLineEdit(this);
    m_pFileNameEdit->setObjectName(QStringLiteral("fileName"));
    m_pOKBtn = new QPushButton(GetString(kTextOpen), this);
    m_pOKBtn->setObjectName(QStringLiteral("ok"));
    m_pOKBtn->setEnabled(false);
    m_pFileTypeLabel = new QLabel(GetString(kTextFileType), this);
    m_pFileTypeCombo = new QComboBox(this);
    m_pFileTypeCombo->setObjectName(QStringLiteral("fileType"));
    m_pFileTypeCombo->addItem(GetString(kTextPictures));
    m_pFileTypeCombo->setCurrentIndex(0);
    m_pCancelBtn = new QPushButton(GetString(kTextCancel), this);
    m_pCancelBtn->setObjectName(QStringLiteral("cancel"));
    m_pHintLabel = new QLabel(GetString(kTextMultiHint), this);

    QGridLayout* layout = new QGridLayout(this);
    layout->addWidget(m_pLookInLabel, 0, 0, 1, 1);
    layout->addWidget(m_pPathCombo, 0, 1, 1, 3);
    layout->addWidget(m_pBackBtn, 0, 4, 1, 1);
    layout->addWidget(m_pUpBtn, 0, 5, 1, 1);
    layout->addWidget(m_pNextBtn, 0, 6, 1, 1);
    layout->addWidget(m_pPlaceList, 1, 0, 5, 1);
    layout->addWidget(m_pFileList, 1, 1, 5, 6);
    layout->addWidget(m_pFileNameLabel, 6, 0, 1, 1);
    layout->addWidget(m_pFileNameEdit, 6, 1, 1, 5);
    layout->addWidget(m_pOKBtn, 6, 6, 1, 1);
    layout->addWidget(m_pFileTypeLabel, 7, 0, 1, 1);
    layout->addWidget(m_pFileTypeCombo, 7, 1, 1, 5);
    layout->addWidget(m_pCancelBtn, 7, 6, 1, 1);
    layout->addWidget(m_pHintLabel, 8, 0, 1, 5);
    layout->setVerticalSpacing(10);
    layout->setHorizontalSpacing(10);
    layout->setContentsMargins(20, 10, 20, 10);
    adjustSize();

    connect(m_pCancelBtn, &QPushButton::clicked, this, &FileDialog::OnCancelBtn);
    connect(m_pOKBtn, &QPushButton::clicked, this, &FileDialog::OnOKBtn);
    connect(m_pBackBtn, &QToolButton::clicked, this, &FileDialog::OnBackBtn);
    connect(m_pUpBtn, &QToolButton::clicked, this, &FileDialog::OnUpBtn);
    connect(m_pNextBtn, &QToolButton::clicked, this, &FileDialog::OnNextBtn);
    connect(m_pPlaceList, &QListWidget::itemSelectionChanged, this, &FileDialog::PathListItemChanged);
    connect(m_pFileList, &QListWidget::itemSelectionChanged, this, &FileDialog::ListItemChanged);
    connect(m_pFileList, &QListWidget::itemDoubleClicked, this, &FileDialog::ListItemDoubleClicked);
    connect(m_pFileTypeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FileDialog::OnFileTypeChanged);
    connect(m_pPathCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FileDialog::OnFilePathChanged);
    connect(m_pFileNameEdit, &QLineEdit::textChanged, this, &FileDialog::OnFileNameChanged);
    m_bReady = true;
}

// The rows must keep the order of m_places, because OnFilePathChanged uses the row as the index.
// The recent place takes two rows, a heading and the folder, so the combo has four rows or six.
// Clearing and filling emit currentIndexChanged, so call this with m_bReady false or before the
// signals are connected.
void FileDialog::fillPlaces()
{
    m_pPathCombo->clear();
    m_pPathCombo->addItem(QIcon(QString::fromLatin1(kIconHome)), GetString(kTextHome));
    m_pPathCombo->addItem(QIcon(QString::fromLatin1(kIconComputer)), GetString(kTextComputer));
    m_pPathCombo->addItem(QIcon(QString::fromLatin1(kIconDisk)), QStringLiteral("/"));
    m_pPathCombo->addItem(QIcon(QString::fromLatin1(kIconDocuments)), GetString(kTextDocuments));
    if (!m_places[PlaceRecent].isEmpty()) {
        m_pPathCombo->addItem(GetString(kTextRecent));
        m_pPathCombo->addItem(QIcon(QString::fromLatin1(kIconFolder)), m_strRecentName);
    }
}

// Sets the title of the mode, so a title of the caller's own must be given by setTitle afterwards.
// The list is not read again here; show does that.
void FileDialog::setMode(int mode, bool multi, const QString& name)
{
    m_nMode = mode;
    if (mode == SaveMode) {
        setWindowTitle(GetString(kTextSaveTitle));
        m_pOKBtn->setText(GetString(kTextSave));
        m_pFileNameLabel->setText(GetString(kTextFileName));
        m_pFileNameEdit->setText(name);
    } else if (mode == FolderMode) {
        setWindowTitle(GetString(kTextChooseFolder));
        m_pOKBtn->setText(GetString(kTextOk));
        m_pOKBtn->setEnabled(true);
        m_pFileNameLabel->setText(GetString(kTextFolderName));
        // The field starts with the whole path, which contains a slash, so OK pressed at once
        // takes that path as it stands.
        showChoice(m_strCurrentDir);
    } else {
        setWindowTitle(GetString(kTextOpenTitle));
        m_pOKBtn->setText(GetString(kTextOpen));
        m_pFileNameLabel->setText(GetString(kTextFileName));
    }
    m_bMulti = multi;
    m_pFileList->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    m_pHintLabel->setVisible(multi);
}

void FileDialog::setTitle(const QString& title)
{
    setWindowTitle(title);
}

// Expects entries parted by ";;", with one pattern each. The suffix comes from the first entry and
// stays as it was if that entry has no dot. The list follows at the next Refresh.
void FileDialog::setFilter(const QString& filter)
{
    // Clearing and filling the combo emit currentIndexChanged; the flag keeps OnFileTypeChanged
    // out and is then put back as it was found.
    const bool ready = m_bReady;
    m_bReady = false;
    const QStringList entries = filter.split(QStringLiteral(";;"));
    m_pFileTypeCombo->clear();
    for (const QString& entry : entries)
        m_pFileTypeCombo->addItem(entry);
    // For a single entry this list stays empty, and OnFileTypeChanged returns at its range check,
    // as there is no other type to change to.
    m_listFilters = entries.size() > 1 ? entries : QStringList();
    m_pFileTypeCombo->setCurrentIndex(0);
    const QString format = GetFormat(entries.first());
    if (!format.isEmpty())
        m_strSuffix = format;
    m_bReady = ready;
}

// Returns 1 when a choice was accepted and 0 when the dialog was cancelled or closed. Refresh
// comes first so that the list fits the mode and filter set since construction.
int FileDialog::show()
{
    Refresh();
    return exec() == QDialog::Accepted ? 1 : 0;
}

void FileDialog::selectfile(QString& path) const
{
    path = m_strSelectFile;
}

// Hands the result over once: the paths are added to those already in files, and a second call
// adds nothing until another choice is accepted.
void FileDialog::selectfiles(QStringList& files)
{
    files.append(m_listSelected);
    m_listSelected.clear();
}

// Expects a bare name, since the slash is forbidden too and a whole path would fail. An empty name
// passes; OnOKBtn turns it down itself when a file is wanted.
bool FileDialog::IsLegalName(const QString& name)
{
    for (const QChar c : name) {
        if (kForbidden.contains(c))
            return false;
    }
    return true;
}

// Takes what lies between the first dot and the last character, which has to be the closing
// bracket. "PDF (*.pdf)" has 11 characters and its dot at 6, so mid(7, 3) gives "pdf" and the
// result is "PDF". The suffix comparisons rely on the upper case.
QString FileDialog::GetFormat(const QString& filter)
{
    const int dot = filter.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    return filter.mid(dot + 1, filter.size() - 1 - (dot + 1)).toUpper();
}

// "/home/docs" gives "docs"; "/" has nothing after its slash and gives itself, so the combo row is
// not blank.
QString FileDialog::GetRPath(const QString& path)
{
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? path : last;
}

// "/home/docs/" first loses its last slash; the last one left is at 5, and the text before it is
// "/home". An empty path and "/" leave the up folder empty, which disables Up.
void FileDialog::GetUpFolder(const QString& path)
{
    m_strUpFolder.clear();
    if (path.isEmpty() || path == QLatin1String("/"))
        return;
    QString folder = path;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        m_strUpFolder = folder.left(slash);
}

// Gives the first match and leaves index alone if there is none. The order matters for the empty
// path: without a recent folder both the computer and the recent place are empty, and the computer
// must win.
bool FileDialog::IsExistPath(const QString& path, int& index) const
{
    for (int i = 0; i < 5; ++i) {
        if (m_places[i] == path) {
            index = i;
            return true;
        }
    }
    return false;
}

QString FileDialog::GetLastDir()
{
    const QString folder = m_listHistory.at(m_nHistoryIndex);
    --m_nHistoryIndex;
    return folder;
}

QString FileDialog::GetNextDir()
{
    ++m_nHistoryIndex;
    // Back leaves the shown folder at the entry after the index.
    return m_nHistoryIndex + 1 < m_listHistory.size() ? m_listHistory.at(m_nHistoryIndex + 1) : m_strNewest;
}

// The history holds the folders left, and the index points at the one Back takes next, -1 for
// none. Going from A to B to C gives [A, B] and index 1. Back keeps C in m_strNewest, shows B and
// leaves index 0; Back again shows A at -1. Next raises the index to 0 and shows entry 1, B;
// another Next raises it to 1, finds no entry 2 and shows C.
void FileDialog::AddActionString(const QString& path)
{
    // A new way from here replaces what forward would have gone back to.
    while (m_listHistory.size() > m_nHistoryIndex + 1)
        m_listHistory.removeLast();
    m_listHistory.append(path);
    ++m_nHistoryIndex;
    m_strNewest.clear();
}

// Turns the name of a row back into its full path. An empty result means that the row is a folder
// or that no file of the current type has this name.
QString FileDialog::listedFile(const QString& name) const
{
    for (const QString& file : m_listFiles) {
        const QFileInfo info(file);
        if (info.fileName() == name && info.suffix().toUpper() == m_strSuffix)
            return file;
    }
    return QString();
}

bool FileDialog::IsValidFileName(const QString& name) const
{
    return !listedFile(name).isEmpty();
}

// Sets the pair that OnOKBtn compares with the field: while the field still equals
// m_strShownChoice, m_strChoice is taken. One edited letter is enough to make the field count as
// typed.
void FileDialog::showChoice(const QString& choice)
{
    m_strChoice = choice;
    m_strShownChoice = readableName(choice);
    m_pFileNameEdit->setText(m_strShownChoice);
}

void FileDialog::RefreshFileName()
{
    QListWidgetItem* item = m_pFileList->currentItem();
    if (item == nullptr)
        return;
    if (m_nMode == FolderMode) {
        if (!item->text().isEmpty()) {
            showChoice(nameOf(item));
            m_pOKBtn->setEnabled(true);
        }
        return;
    }
    if (IsValidFileName(nameOf(item))) {
        showChoice(nameOf(item));
        m_pOKBtn->setEnabled(true);
    } else if (m_nMode == OpenMode) {
        // A folder row is no file to open, so open mode empties the field. Save mode leaves it
        // alone, so that a typed name survives while the user looks through the folders.
        m_pOKBtn->setEnabled(false);
        m_pFileNameEdit->clear();
    }
}

// Rebuilds the list, the buttons and the combo from the current folder, and has to follow a change
// of folder, suffix or mode. It leaves m_bReady true whatever it was before.
void FileDialog::Refresh()
{
    // Without this the combo change further down could run OnFilePathChanged, which adds to the
    // history and calls Refresh again.
    m_bReady = false;
    m_strUpFolder.clear();
    m_pFileList->clear();
    m_listFolders.clear();
    m_listFiles.clear();

    // QDir takes an empty path for the working directory, so the test for emptiness keeps that
    // folder's entries out of the computer view. A folder that no longer exists gives an empty
    // list.
    const bool exists = !m_strCurrentDir.isEmpty() && QFileInfo(m_strCurrentDir).isDir();
    const QDir dir(m_strCurrentDir);
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    if (exists && m_nMode != FolderMode) {
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, order)) {
            // Both sides are in upper case, so "scan.pdf" and "scan.PDF" are listed alike.
            if (info.suffix().toUpper() == m_strSuffix)
                m_listFiles.append(info.absoluteFilePath());
        }
    }
    if (exists)
        m_listFolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, order);
    GetUpFolder(m_strCurrentDir);

    if (m_strCurrentDir.isEmpty()) {
        m_pFileList->addItem(nameItem(kIconDisk, QStringLiteral("/")));
    } else {
        for (const QString& folder : m_listFolders)
            m_pFileList->addItem(nameItem(kIconFolder, folder));
        if (m_nMode != FolderMode) {
            const char* const icon = m_strSuffix == QLatin1String("PDF") ? kIconPdf : kIconImage;
            for (const QString& file : m_listFiles)
                m_pFileList->addItem(nameItem(icon, QFileInfo(file).fileName()));
        }
    }
    for (int i = 0; i < m_pFileList->count(); ++i)
        m_pFileList->item(i)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pFileList->scrollToBottom();
    // The first row is marked but its name does not reach the field, because m_bReady is still
    // false and ListItemChanged returns.
    if (m_nMode == OpenMode && m_pFileList->count() > 0)
        m_pFileList->setCurrentRow(0);
    else
        m_pFileList->setCurrentRow(-1);

    m_pUpBtn->setEnabled(!m_strUpFolder.isEmpty());
    if (m_listHistory.isEmpty()) {
        m_pBackBtn->setEnabled(false);
        m_pNextBtn->setEnabled(false);
    } else {
        m_pBackBtn->setEnabled(m_nHistoryIndex >= 0);
        m_pNextBtn->setEnabled(m_listHistory.size() > 1 && m_nHistoryIndex < m_listHistory.size() - 1);
    }
    int place = 0;
    // The recent folder sits one row below its index, under the heading. A folder that is none of
    // the places leaves the combo as it was.
    if (IsExistPath(m_strCurrentDir, place))
        m_pPathCombo->setCurrentIndex(place < PlaceRecent ? place : PlaceRecent + 1);
    m_bReady = true;
}

// paths must not be empty, as its first entry becomes the single result. The results are stored
// before accept, which ends the exec in show. The history is emptied so that a later show starts
// without a way back, and the next dialog starts in the folder kept in g_strLastPath, or at home
// if that is empty.
void FileDialog::acceptPaths(const QStringList& paths)
{
    m_listSelected = paths;
    m_strSelectFile = paths.first();
    m_listHistory.clear();
    m_nHistoryIndex = -1;
    g_strLastPath = m_strCurrentDir;
    accept();
}

void FileDialog::OnOKBtn()
{
    const QList<QListWidgetItem*> selected = m_pFileList->selectedItems();
    // In a multiple choice the selected rows win over the field. Folders among them are left out,
    // and if no file remains the dialog stays open.
    if (m_bMulti && !selected.isEmpty()) {
        QStringList paths;
        for (const QListWidgetItem* item : selected) {
            if (m_listFolders.contains(nameOf(item)))
                continue;
            const QString file = listedFile(nameOf(item));
            if (!file.isEmpty())
                paths.append(file);
        }
        if (!paths.isEmpty())
            acceptPaths(paths);
        return;
    }

    // A name or path the dialog showed in the field stands for its own bytes; a typed one is taken as typed.
    const QString field = m_pFileNameEdit->text();
    const QString text = !m_strShownChoice.isEmpty() && field == m_strShownChoice ? m_strChoice : field.trimmed();
    QString result = text;
    if (!text.contains(QLatin1Char('/'))) {
        if (m_nMode == FolderMode)
            result = m_strCurrentDir;
        else
            result = text.isEmpty() ? QString() : joinPath(m_strCurrentDir, text);
    }
    const QString name = result.mid(result.lastIndexOf(QLatin1Char('/')) + 1);
    // A file needs a name: "folder/" alone names none.
    if (result.isEmpty() || (m_nMode != FolderMode && name.isEmpty())) {
        XMessageBox(GetString(kTextEmptyPath), 0, 0);
        return;
    }
    if (!IsLegalName(name)) {
        XMessageBox(GetString(kTextBadName), 0, 0);
        return;
    }
    if (m_nMode != FolderMode && !m_strSuffix.isEmpty()) {
        // The dot is looked for in the name alone, so one in a folder's name does not count. With
        // the suffix PDF, "scan" and "scan." both become "scan.pdf", while "scan.txt" stays as it
        // is.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            result += QLatin1Char('.') + m_strSuffix.toLower();
        else if (dot == name.size() - 1)
            result += m_strSuffix.toLower();
    }
    acceptPaths(QStringList{result});
}

void FileDialog::OnCancelBtn()
{
    reject();
}

void FileDialog::OnBackBtn()
{
    if (!m_bReady || m_nHistoryIndex < 0 || m_nHistoryIndex >= m_listHistory.size())
        return;
    // At the end of the history the shown folder is in no entry, so it is kept for Next before the
    // current folder is replaced.
    if (m_nHistoryIndex == m_listHistory.size() - 1)
        m_strNewest = m_strCurrentDir;
    m_strCurrentDir = GetLastDir();
    Refresh();
}

void FileDialog::OnNextBtn()
{
    if (!m_bReady || m_listHistory.size() < 2 || m_nHistoryIndex >= m_listHistory.size() - 1)
        return;
    m_strCurrentDir = GetNextDir();
    Refresh();
}

void FileDialog::OnUpBtn()
{
    if (!m_bReady || m_strUpFolder.isEmpty())
        return;
    // The folder being left is recorded before it is replaced; the other way round Back would lead
    // to the folder just opened.
    AddActionString(m_strCurrentDir);
    m_strCurrentDir = m_strUpFolder;
    // Comes before Refresh, so that the folder is already a place when Refresh looks it up for the
    // combo.
    AddCurrentToPath(m_strCurrentDir);
    Refresh();
}

void FileDialog::PathListItemChanged()
{
    if (!m_bReady)
        return;
    const int row = m_pPlaceList->currentRow();
    if (row < 0)
        return;
    AddActionString(m_strCurrentDir);
    m_strCurrentDir = row == 0 ? m_places[PlaceComputer] : m_places[PlaceHome];
    Refresh();
}

void FileDialog::ListItemChanged()
{
    if (!m_bReady)
        return;
    RefreshFileName();
}

void FileDialog::ListItemDoubleClicked(QListWidgetItem* pItem)
{
    if (!m_bReady || pItem == nullptr)
        return;
    // Taken as a copy now, because Refresh clears the list and thereby deletes pItem.
    const QString text = nameOf(pItem);
    if (m_strCurrentDir.isEmpty()) {
        if (text == QLatin1String("/")) {
            m_strCurrentDir = m_places[PlaceRoot];
            Refresh();
        }
        return;
    }
    if (m_listFolders.contains(text)) {
        AddActionString(m_strCurrentDir);
        m_strCurrentDir = joinPath(m_strCurrentDir, text);
        AddCurrentToPath(m_strCurrentDir);
        Refresh();
        return;
    }
    const QString file = listedFile(text);
    if (!file.isEmpty()) {
        // The full path contains a slash, so OnOKBtn does not join it to the current folder. In a
        // multiple choice OnOKBtn goes by the selected rows instead.
        showChoice(file);
        OnOKBtn();
    }
}

// The folder stays the same and is only listed again for the new suffix, so nothing is added to
// the history.
void FileDialog::OnFileTypeChanged(int current)
{
    if (!m_bReady || current < 0 || current >= m_listFilters.size())
        return;
    const QString format = GetFormat(m_listFilters.at(current));
    if (!format.isEmpty() && format != m_strSuffix) {
        m_strSuffix = format;
        Refresh();
    }
}

void FileDialog::OnFilePathChanged(int current)
{
    // The heading of the recent place leads nowhere and is passed over. With the heading at row 4,
    // the folder at row 5 maps back to m_places[4].
    if (!m_bReady || current < 0 || current == PlaceRecent || current > PlaceRecent + 1)
        return;
    AddActionString(m_strCurrentDir);
    m_strCurrentDir = m_places[current == PlaceRecent + 1 ? PlaceRecent : current];
    Refresh();
}

// Makes the folder the recent place unless it is one of the places already. There is room for one,
// so a new folder takes over from the last.
void FileDialog::AddCurrentToPath(const QString& dirPath)
{
    int place = 0;
    if (IsExistPath(dirPath, place))
        return;
    const bool ready = m_bReady;
    // Otherwise selecting the new row would run OnFilePathChanged, which would record the folder
    // as left and refresh the view.
    m_bReady = false;
    // The path and the name are set first, because fillPlaces reads both.
    m_places[PlaceRecent] = dirPath;
    m_strRecentName = readableName(GetRPath(dirPath));
    if (m_pPathCombo->count() == 4) {
        m_pPathCombo->insertItem(PlaceRecent, GetString(kTextRecent));
        m_pPathCombo->insertItem(PlaceRecent + 1, QIcon(QString::fromLatin1(kIconFolder)), m_strRecentName);
    } else {
        fillPlaces();
    }
    m_pPathCombo->setCurrentIndex(PlaceRecent + 1);
    m_bReady = ready;
}

// Does not check m_bReady, so it also runs when the code sets the field; that is how a name given
// to setMode enables OK. Blanks alone enable it too, but OnOKBtn trims them and, when a file is
// wanted, shows the empty path message.
void FileDialog::OnFileNameChanged(const QString& text)
{
    m_pOKBtn->setEnabled(!text.isEmpty());
}
