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
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Document/SaveNames.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileDialog.h"
#include "Gui/OCRText.h"
#include "Gui/PageImage.h"
#include "Gui/ProgressDlg.h"
#include "Gui/SaveDialog.h"
#include "Gui/ThumbnailFiller.h"
#include "Gui/FileListShared.h"

using namespace filelist;

namespace {

// The files a save of the record's file to target in the type suffix writes (none for a folder or no file): as its
// document is at hand, else as the document made again from its file, unchanged, with the pages the record counts.
QStringList filesSaved(const _tag_TScanileInfo& record, const QString& target, const QString& suffix)
{
    if (record.strFilePath.isEmpty() || record.bFolder)
        return {};
    if (record.pProcess != nullptr)
        return savedFiles(target, suffix, record.pProcess->saveSource());
    return savedFiles(target, suffix, {record.strFilePath, record.nPageCount, false});
}

}  // namespace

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
    // The log is read by a person: the name as the browser shows it.
    record.strName = readableName(record.strName);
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
        // The checked file is saved, whatever file is on display; a file in the way only after the user's yes.
        const QString path = joinPath(m_strCurrentDir, names.first());
        const QStringList replaced = filesInTheWay(filesSaved(GetFileInfo(path), target, suffix));
        if (!mayReplace(replaced))
            return false;
        withDocument(path, [this, target, suffix, replaced](ImageProcess* process) {
            if (process == nullptr) {
                emit SaveEnd_sig(false);
                return;
            }
            saveAside(process, target, suffix, replaced, [this](bool saved) { emit SaveEnd_sig(saved); });
        });
        return true;
    }
    if (!chooseSaveTarget(FileDialog::FolderMode, target, suffix))
        return false;
    // Each file and its target are settled now: an upload may show another folder while the files are saved.
    QList<QPair<QString, QString>> files;
    QStringList written;
    for (QString name : names) {
        if (!m_shownNames.contains(name))
            continue;
        const QString path = joinPath(m_strCurrentDir, name);
        name.replace(QFileInfo(path).suffix().toLower(), suffix.toLower());
        // A longer suffix must not take the name past the file system's limit: the stem gives way.
        const QString dot = fileSuffix(name).isEmpty() ? QString() : "." + fileSuffix(name);
        files.append({path, joinPath(target, fittedName(fileStem(name), dot))});
        written += filesSaved(GetFileInfo(path), files.last().second, suffix);
    }
    // One question for every file in the way; with a no nothing is saved.
    const QStringList replaced = filesInTheWay(written);
    if (!mayReplace(replaced))
        return false;
    CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextSaving)));
    saveFiles(files, suffix, replaced, false, m_nCancels);
    return true;
}

void FileListWidget::startJob(ImageProcess* process, const QString& label, DocumentJobs::Work work,
                              DocumentJobs::Ended ended)
{
    holdProgress(label);
    const auto end = [this, ended](bool result) {
        // The window goes before the end goes on: a message box may follow.
        closeKeptProgress();
        ended(result);
    };
    if (!m_jobs.start(process, std::move(work), end))
        end(false);
}

void FileListWidget::saveAside(ImageProcess* process, const QString& target, const QString& suffix,
                               const QStringList& replaceable, std::function<void(bool)> then)
{
    // Its page images stay while it is saved.
    m_pageImages.setBusy(process, true);
    startJob(process, GetString(kTextSaving),
             [process, target, suffix, replaceable]() { return process->saveFile(target, suffix, &replaceable); },
             [this, process, then](bool saved) {
                 m_pageImages.setBusy(process, false);
                 trimPageImages();
                 then(saved);
             });
}

void FileListWidget::saveFiles(QList<QPair<QString, QString>> files, const QString& suffix,
                               const QStringList& replaceable, bool result, quint64 cancels)
{
    // A cancel of the progress window stops the save between two files.
    while (!files.isEmpty() && !g_bSaveImageCancle && m_nCancels == cancels) {
        const QPair<QString, QString> file = files.takeFirst();
        const int index = GetScanFileIndex(file.first);
        if (index < 0 || m_listFileInfo.at(index).bFolder)
            continue;
        // The rest goes on once this file is saved (its document made again first when its page images were given
        // up).
        withDocument(file.first, [this, files, suffix, replaceable, result, cancels,
                                  target = file.second](ImageProcess* process) {
            if (process == nullptr) {
                saveFiles(files, suffix, replaceable, result, cancels);
                return;
            }
            saveAside(process, target, suffix, replaceable, [this, files, suffix, replaceable, cancels](bool saved) {
                saveFiles(files, suffix, replaceable, saved, cancels);
            });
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
        if (process->m_listImages.isEmpty())
            return;
        // The text goes beside the document's page images, in their family of names: no other document's text
        // takes its place, and its name is short whatever the received file's name.
        const QString text = fileStem(process->m_listImages.first().strPrevPath) + QStringLiteral("_ocr.txt");
        EnsureWorkPath();
        recognise(process, 0, joinPath(g_strWorkPath, text), page);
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
    if (!mayReplace(filesInTheWay({target})))
        return;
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
