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
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileDialog.h"
#include "Gui/FileListShared.h"
#include "Gui/SaveDialog.h"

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
    if (names.size() == 1) {
        if (!chooseSaveTarget(FileDialog::SaveMode, target, suffix))
            return false;
        // The checked file is saved, whatever file is on display; a file in the way only after the user's yes.
        const QString path = joinPath(m_model->currentDir(), names.first());
        const QStringList replaced = filesInTheWay(filesSaved(m_model->GetFileInfo(path), target, suffix));
        if (!mayReplace(replaced))
            return false;
        m_model->withDocument(path, [this, target, suffix, replaced](ImageProcess* process) {
            if (process == nullptr) {
                emit SaveEnd_sig(false);
                return;
            }
            m_model->saveAside(process, target, suffix, replaced, [this](bool saved) { emit SaveEnd_sig(saved); });
        });
        return true;
    }
    if (!chooseSaveTarget(FileDialog::FolderMode, target, suffix))
        return false;
    // Each file and its target are settled now: an upload may show another folder while the files are saved.
    QList<QPair<QString, QString>> files;
    QStringList written;
    for (QString name : names) {
        const QString path = joinPath(m_model->currentDir(), name);
        if (!m_model->isShown(path))
            continue;
        name.replace(QFileInfo(path).suffix().toLower(), suffix.toLower());
        // A longer suffix must not take the name past the file system's limit: the stem gives way.
        const QString dot = fileSuffix(name).isEmpty() ? QString() : "." + fileSuffix(name);
        files.append({path, joinPath(target, fittedName(fileStem(name), dot))});
        written += filesSaved(m_model->GetFileInfo(path), files.last().second, suffix);
    }
    // One question for every file in the way; with a no nothing is saved.
    const QStringList replaced = filesInTheWay(written);
    if (!mayReplace(replaced))
        return false;
    CreateProcess(0, QStringLiteral("%1").arg(GetString(kTextSaving)));
    saveFiles(files, suffix, replaced, false, m_nCancels);
    return true;
}

void FileListWidget::saveFiles(QList<QPair<QString, QString>> files, const QString& suffix,
                               const QStringList& replaceable, bool result, quint64 cancels)
{
    // A cancel of the progress window stops the save between two files.
    while (!files.isEmpty() && !g_bSaveImageCancle && m_nCancels == cancels) {
        const QPair<QString, QString> file = files.takeFirst();
        const _tag_TScanileInfo record = m_model->GetFileInfo(file.first);
        if (record.strFilePath.isEmpty() || record.bFolder)
            continue;
        // The rest goes on once this file is saved (its document made again first when its page images were given
        // up).
        const QString target = file.second;
        m_model->withDocument(file.first, [this, files, suffix, replaceable, result, cancels,
                                           target](ImageProcess* process) {
            if (process == nullptr) {
                saveFiles(files, suffix, replaceable, result, cancels);
                return;
            }
            const auto next = [this, files, suffix, replaceable, cancels](bool saved) {
                saveFiles(files, suffix, replaceable, saved, cancels);
            };
            m_model->saveAside(process, target, suffix, replaceable, next);
        });
        return;
    }
    closeProgress();
    emit SaveEnd_sig(result);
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
    if (!mayReplace(filesInTheWay({target})))
        return;
    const int row = m_model->currentRow();
    const _tag_TScanileInfo record = row >= 0 ? m_model->GetFileInfo(m_model->rowPath(row)) : _tag_TScanileInfo();
    if (text && !record.strTextPath.isEmpty()) {
        if (QFile::copy(record.strTextPath, target))
            return;
        QFile::remove(target);
        if (QFile::copy(record.strTextPath, target))
            return;
    }
    if (record.bFolder)
        return;
    m_model->withDocument(record.strFilePath, [this, text, target](ImageProcess* process) {
        if (process != nullptr)
            m_model->recognise(process, text ? 0 : 1, target, m_nOcrPage);
    });
}
