// The browser's saving and OCR: what the user saves or recognises.
#include "Gui/FileListWidget.h"

#include <QFile>
#include <QFileInfo>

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
    for (const PendingSave& save : qAsConst(saves))
        written += save.files;
    // One question for every file already on disk in the way; with a no nothing is saved.
    const QStringList replaced = filesInTheWay(written);
    if (!mayReplace(replaced))
        return false;
    // The window stays up from one file to the next.
    if (names.size() > 1)
        CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextSaving)));
    saveFiles(saves, suffix, replaced, SaveReport(), m_nCancels);
    return true;
}

void FileListWidget::saveFiles(QList<PendingSave> files, const QString& suffix, const QStringList& replaceable,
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
        m_model->withDocument(file.path, [this, files, file, lost, suffix, replaceable, report, cancels](
                                             ImageProcess* process) mutable {
            if (process == nullptr) {
                report.fail(lost, SaveFault::NotOpened);
                saveFiles(files, suffix, replaceable, report, cancels);
                return;
            }
            const auto next = [this, files, suffix, replaceable, report, cancels](const SaveReport& saved) mutable {
                report.add(saved);
                saveFiles(files, suffix, replaceable, report, cancels);
            };
            m_model->saveAside(process, file.target, suffix, replaceable, next);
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
    const QStringList replaced = filesInTheWay({target});
    if (!mayReplace(replaced))
        return;
    const int row = m_model->currentRow();
    const _tag_TScanileInfo record = row >= 0 ? m_model->GetFileInfo(m_model->rowPath(row)) : _tag_TScanileInfo();
    // The text recognised already is copied; without it the page is recognised again.
    if (text && !record.strTextPath.isEmpty() && QFileInfo::exists(record.strTextPath)) {
        placeOcrOutput(record.strTextPath, target, replaced);
        return;
    }
    if (record.bFolder)
        return;
    m_model->withDocument(record.strFilePath, [this, text, target, replaced](ImageProcess* process) {
        if (process == nullptr || process->m_listImages.isEmpty())
            return;
        // Recognised beside the document's page images, then put at the target as every save's file is: beneath
        // the root through its folder's descriptor.
        const QString ending = text ? QStringLiteral("_ocr.txt") : QStringLiteral("_ocr.pdf");
        const QString output = joinPath(g_strWorkPath, fileStem(process->m_listImages.first().strPrevPath) + ending);
        EnsureWorkPath();
        const quint64 cancels = m_nCancels;
        m_model->recognise(process, text ? 0 : 1, output, m_nOcrPage,
                           [this, text, output, target, replaced, cancels](bool recognised) {
                               if (recognised && m_nCancels == cancels)
                                   placeOcrOutput(output, target, replaced);
                               // The text stays as the document's recognised text; a searchable PDF goes.
                               if (!text)
                                   QFile::remove(output);
                           });
    });
}

void FileListWidget::placeOcrOutput(const QString& made, const QString& target, const QStringList& replaceable)
{
    SaveReport report;
    if (!placeSavedFile(made, target, &replaceable, report))
        XMessageBox(saveFailureText(report), 0, 0);
}
