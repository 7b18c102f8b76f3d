// The browser's saving and OCR: what the user saves or recognises.
#include "Gui/FileListWidget.h"

#include <QFile>
#include <QFileInfo>

#include <errno.h>

#include <memory>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Document/ImageProcess.h"
#include "Document/SaveNames.h"
#include "Document/SavePlacing.h"
#include "Document/SaveReport.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileDialog.h"
#include "Gui/FileListShared.h"
#include "Gui/SaveDialog.h"
#include "Gui/SaveQuestions.h"

using namespace filelist;

namespace {

// What decides the files a save of the record's file writes: its document when it is at hand, else the document
// made again from its file, unchanged, with the pages the record counts.
SaveSource sourceOf(const _tag_TScanileInfo& record)
{
    if (record.pProcess != nullptr)
        return record.pProcess->saveSource();
    return {record.strFilePath, record.nPageCount, false};
}

}  // namespace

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
    const QStringList names = m_model->checkedNames();
    if (names.isEmpty())
        return false;
    QString target;
    QString suffix;
    QList<PendingSave> saves;
    QStringList written;
    if (names.size() == 1) {
        if (!chooseSaveTarget(FileDialog::SaveMode, target, suffix))
            return false;
        // The checked file is saved, whatever file is on display.
        const QString path = joinPath(m_model->currentDir(), names.first());
        const _tag_TScanileInfo record = m_model->GetFileInfo(path);
        if (!record.strFilePath.isEmpty() && !record.bFolder)
            saves.append({path, target, savedFiles(target, suffix, sourceOf(record))});
    } else {
        if (!chooseSaveTarget(FileDialog::FolderMode, target, suffix))
            return false;
        // Each file and its target are settled now: an upload may show another folder while the files are saved.
        QStringList paths;
        QList<SaveRow> rows;
        for (const QString& name : names) {
            const QString path = joinPath(m_model->currentDir(), name);
            const _tag_TScanileInfo record = m_model->GetFileInfo(path);
            if (!m_model->isShown(path) || record.strFilePath.isEmpty() || record.bFolder)
                continue;
            paths << path;
            rows.append({name, sourceOf(record)});
        }
        const QList<SaveTarget> targets = distinctTargets(target, suffix, rows);
        for (int i = 0; i < targets.size(); ++i)
            saves.append({paths.at(i), targets.at(i).path, targets.at(i).files});
    }
    // Checked folders are not saved.
    if (saves.isEmpty())
        return false;
    // The folder is opened once, now: the question looks into it, and every file goes into it whatever its path
    // names by the time that file is written.
    const auto folder = std::make_shared<SaveFolder>();
    if (!folder->open(folderOfPath(savedName(saves.constFirst().target, suffix)))) {
        SaveReport report;
        for (const PendingSave& save : qAsConst(saves))
            report.fail(save.files.isEmpty() ? QStringList{savedName(save.target, suffix)} : save.files,
                        faultOfError(errno));
        endSave(report, false);
        return true;
    }
    for (const PendingSave& save : qAsConst(saves))
        written += save.files;
    // One question for everything in the way (anything but a folder at a name the save writes); with a no nothing
    // is saved.
    const QStringList replaced = filesInTheWay(*folder, written);
    if (!mayReplace(replaced))
        return false;
    // The window stays up from one file to the next.
    if (names.size() > 1)
        CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextSaving)));
    saveFiles(saves, suffix, folder, replaced, SaveReport(), m_nCancels);
    return true;
}

void FileListWidget::saveFiles(QList<PendingSave> files, const QString& suffix,
                               const std::shared_ptr<const SaveFolder>& folder, const QStringList& replaceable,
                               SaveReport report, quint64 cancels)
{
    // A cancel of the progress window stops the save between two files.
    while (!files.isEmpty() && !g_bSaveImageCancle && m_nCancels == cancels) {
        const PendingSave file = files.takeFirst();
        // What is not written when its document does not open: its files, or the name it keeps.
        const QStringList lost = file.files.isEmpty() ? QStringList{savedName(file.target, suffix)} : file.files;
        const _tag_TScanileInfo record = m_model->GetFileInfo(file.path);
        if (record.strFilePath.isEmpty() || record.bFolder) {
            report.fail(lost, SaveFault::NotOpened);
            continue;
        }
        // The rest goes on once this file is saved (its document made again first when its page images were given
        // up).
        m_model->withDocument(file.path, [this, files, file, lost, suffix, folder, replaceable, report, cancels](
                                             ImageProcess* process) mutable {
            if (process == nullptr) {
                report.fail(lost, SaveFault::NotOpened);
                saveFiles(files, suffix, folder, replaceable, report, cancels);
                return;
            }
            const auto next = [this, files, suffix, folder, replaceable, report,
                               cancels](const SaveReport& saved) mutable {
                report.add(saved);
                saveFiles(files, suffix, folder, replaceable, report, cancels);
            };
            m_model->saveAside(process, file.target, suffix, folder, replaceable, next);
        });
        return;
    }
    endSave(report, !files.isEmpty());
}

void FileListWidget::endSave(const SaveReport& report, bool cancelled)
{
    closeProgress();
    if (!report.complete())
        XMessageBox(saveFailureText(report), 0, 0);
    emit SaveEnd_sig(report.complete() && !cancelled);
}

void FileListWidget::ExecuteOCR(const QString& current, int page)
{
    m_pDisplayWidget->ReadText(QString());
    m_pDisplayWidget->m_bShowText = true;
    const int row = m_model->currentRow();
    const _tag_TScanileInfo record = m_model->GetFileInfo(row >= 0 ? m_model->rowPath(row) : current);
    if (record.bFolder)
        return;
    m_model->withDocument(record.strFilePath, [this, page](ImageProcess* process) {
        if (process == nullptr)
            return;
        if (process->m_listImages.isEmpty())
            return;
        // The text goes beside the document's page images, in their family of names: no other document's text
        // takes its place, and its name is short whatever the received file's name.
        const QString text = fileStem(process->m_listImages.first().strPrevPath) + QStringLiteral("_ocr.txt");
        EnsureWorkPath();
        m_model->recognise(process, 0, joinPath(g_strWorkPath, text), page);
        m_nOcrPage = page;
    });
}

void FileListWidget::OnOCREnd(QString source, QString textPath)
{
    if (!textPath.isEmpty() && m_model->setTextPath(source, textPath))
        m_pDisplayWidget->ReadText(textPath);
    closeProgress();
}

void FileListWidget::OnPressSave()
{
    SaveDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString target;
    const bool text = dialog.GetSaveInfo(target);
    // The folder is opened once, now: the question looks into it and the file goes into it.
    const auto folder = std::make_shared<SaveFolder>();
    if (!folder->open(folderOfPath(target))) {
        SaveReport report;
        report.fail(target, faultOfError(errno));
        tellSaveEnd(report);
        return;
    }
    const QStringList replaced = filesInTheWay(*folder, {target});
    if (!mayReplace(replaced))
        return;
    const int row = m_model->currentRow();
    const _tag_TScanileInfo record = row >= 0 ? m_model->GetFileInfo(m_model->rowPath(row)) : _tag_TScanileInfo();
    // The text recognised already is copied; without it the page is recognised again.
    if (text && !record.strTextPath.isEmpty() && QFileInfo::exists(record.strTextPath)) {
        placeOcrOutput(record.strTextPath, target, *folder, replaced);
        return;
    }
    m_model->withDocument(record.strFilePath, [this, text, target, folder, replaced](ImageProcess* process) {
        if (process == nullptr || process->m_listImages.isEmpty()) {
            SaveReport report;
            report.fail(target, SaveFault::NotOpened);
            tellSaveEnd(report);
            return;
        }
        // Recognised beside the document's page images, then put at the target as every save's file is: through
        // the folder opened for it.
        const QString ending = text ? QStringLiteral("_ocr.txt") : QStringLiteral("_ocr.pdf");
        const QString output = joinPath(g_strWorkPath, fileStem(process->m_listImages.first().strPrevPath) + ending);
        EnsureWorkPath();
        const quint64 cancels = m_nCancels;
        m_model->recognise(process, text ? 0 : 1, output, m_nOcrPage,
                           [this, text, output, target, folder, replaced, cancels](int outcome) {
                               // A cancelled save is not told; a failed run (below 0) the document has told of.
                               const bool told = m_nCancels == cancels;
                               if (told && outcome >= 1) {
                                   placeOcrOutput(output, target, *folder, replaced);
                               } else if (told && outcome == 0) {
                                   // Nothing recognised (a blank page, no such page): nothing written.
                                   SaveReport report;
                                   report.fail(target, SaveFault::Other);
                                   tellSaveEnd(report);
                               }
                               // The text stays as the document's recognised text; a searchable PDF goes.
                               if (!text)
                                   QFile::remove(output);
                           });
    });
}

void FileListWidget::placeOcrOutput(const QString& made, const QString& target, const SaveFolder& folder,
                                    const QStringList& replaceable)
{
    SaveReport report;
    folder.place(made, target, &replaceable, report);
    tellSaveEnd(report);
}
