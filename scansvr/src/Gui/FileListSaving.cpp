// The browser's saving, OCR and scan records: what the user saves or recognises, and the record of each upload batch.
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
