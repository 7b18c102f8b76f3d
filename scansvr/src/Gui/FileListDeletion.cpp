// The browser's deletion: received files and folders removed through their folders' descriptors.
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
#include "Gui/FileListShared.h"

using namespace filelist;

// ---------------------------------------------------------------- deletion

bool FileListWidget::removeReceivedFile(const _tag_TScanileInfo& record, const RootFolder* in)
{
    // Only the file its document opened goes, through its folder's descriptor; a file that stays keeps its
    // record and row.
    const FileRecords::Record* recorded = m_records.peek(record.strFilePath);
    // An open document's own facts come first; a file without one falls back on the facts stored
    // with its record.
    const FileFacts facts = record.pProcess != nullptr ? record.pProcess->receivedFacts()
        : recorded != nullptr                          ? recorded->facts
                                                       : FileFacts();
    RootFolder own;
    const RootFolder* folder = in;
    // A caller already inside a folder passes its descriptor in; a single-row deletion has none,
    // so one is opened here, and it must live until removeFile returns.
    if (folder == nullptr) {
        own.open(g_strRootPath, folderOfPath(record.strFilePath));
        folder = &own;
    }
    if (!facts.known() || !folder->removeFile(nameOfPath(record.strFilePath), facts))
        return false;
    // Nothing is let go before the file is really gone. forgetDocument first clears the pointer
    // from the listed records and the kept documents, so none of them still holds it when it is
    // released.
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
    const QString path = joinPath(m_strCurrentDir, itemName(thumb));
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return false;
    // This has to be a copy: forgetDocument sets pProcess to null in the list itself, and through
    // a reference the release after it would get null.
    const _tag_TScanileInfo record = m_listFileInfo.at(index);
    if (record.bFolder) {
        // The count covers files and folders together, so anything above zero means that something
        // inside went, even if the folder itself stayed.
        if (DeleteFolder(path) <= 0)
            return false;
    } else if (!m_listReceived.contains(path) || !removeReceivedFile(record)) {
        return false;
    }
    RemoveInfo(path);
    m_pTable->removeRow(row);
    m_pTable->clearSelection();
    // takeItem hands the item over to the caller, so it is deleted here.
    delete m_pThumbList->takeItem(row);
    return true;
}

int FileListWidget::DeleteFolder(const QString& dir)
{
    RootFolder folder;
    return folder.open(g_strRootPath, dir) ? deleteFolder(folder) : 0;
}

// Works depth first and returns how many files and folders went: two files removed and then their
// folder give 3, while one file removed from a folder that stays gives 1.
int FileListWidget::deleteFolder(const RootFolder& folder)
{
    // Entries are looked at and removed through the folder's descriptor; links are no entries.
    const QList<RootFolder::Entry> entries = folder.entries();
    // A folder found empty goes only if it was itself received; otherwise it stays and counts 0.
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
        // Files without a record, with no size or not received in this list are passed over and
        // stay on disk.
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

// Keeps nIndex equal to the position in the list: with five records, removing the one at 2 moves
// those at 3 and 4 to 2 and 3, and their nIndex drops by one. An unknown path changes nothing.
void FileListWidget::RemoveInfo(const QString& path)
{
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return;
    m_listFileInfo.removeAt(index);
    for (int i = index; i < m_listFileInfo.size(); ++i)
        --m_listFileInfo[i].nIndex;
    // The index maps a path to positions, and those behind the gap have shifted, so it is rebuilt
    // whole.
    m_recordIndex.clear();
    for (int i = 0; i < m_listFileInfo.size(); ++i)
        m_recordIndex[m_listFileInfo.at(i).strFilePath].append(i);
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
    // The page on display may belong to the document just released, so the view is emptied and an
    // empty path with 0 pages is announced.
    m_pDisplayWidget->SetImage(QVariant());
    emit OpenFileEnd_sig(QString(), 0);
}

void FileListWidget::DeleteItem()
{
    // Names are collected before anything goes, because rows shift: with rows 1 and 3 checked,
    // deleting row 1 leaves the other at row 2. Each name is therefore looked up afresh.
    const QStringList names = checkedNames();
    if (names.isEmpty())
        return;
    int deleted = 0;
    for (const QString& name : names) {
        for (int i = 0; i < m_pThumbList->count(); ++i) {
            if (itemName(m_pThumbList->item(i)) == name) {
                deleted += DeleteOneItem(i) ? 1 : 0;
                // The list has just shrunk if the deletion worked, so the scan must not go on with
                // the old row number.
                break;
            }
        }
    }
    // One message covers however many items stayed; those that went are still followed by a single
    // refresh.
    if (deleted < names.size())
        XMessageBox(GetString(kTextNotDeletable), 1, 1);
    if (deleted > 0) {
        Refresh(false);
        m_pDisplayWidget->SetImage(QVariant());
        emit OpenFileEnd_sig(QString(), 0);
    }
}
