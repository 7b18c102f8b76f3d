// The save dialog "保存图片": choose pages, format, folder and options, then save them on the pool.
#include "Gui/SaveImgWidget.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSizePolicy>
#include <QStandardItemModel>
#include <QUrl>

#include <algorithm>

#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/FileExistMsgBox.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "SaveImgProcess/SaveImgProcess.h"
#include "Util/AppPaths.h"
#include "Util/FileHelper.h"
#include "Util/Logger.h"
#include "common/ThreadPool.h"
#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"
#include "ui_SaveImgWidget.h"
#include "widgets/Translucency.h"

namespace {

// The push-scan settings' save folder, used while the dialog has no folder of its own.
const char* const kPushSavePathKey = "PushSettingDlg/SavePath";

// Cancelling the dialog gives an empty string, which onCdBtnClicked takes as no change. With
// DontResolveSymlinks a folder reached through a link keeps the path the user picked.
QString systemFolderChooser(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// The chooser lives in a function-local static, so every dialog shares it and it is set up on
// first use. A reference is returned so that setFolderChooser can assign through it.
SaveImgWidget::FolderChooser& folderChooser()
{
    static SaveImgWidget::FolderChooser chooser = systemFolderChooser;
    return chooser;
}

// The format drop-down's current data as a format number (0 when it is none).
int formatOf(const Combobox* box)
{
    // toInt clears ok when the drop-down has no current item or its data is no number. The
    // fallback 0 is also the number of the BMP entry.
    bool ok = false;
    const int format = box->currentData().toInt(&ok);
    return ok ? format : 0;
}

// Whether the format's writer puts all pages into one document when asked (the formats the merge
// row is offered for); the image formats always write one file per page.
bool offersMerge(int format)
{
    // The range takes in PDF (3), TIFF (4), OFD (5), TXT (7) and searchable PDF (8), and leaves
    // out BMP (0), JPEG (1) and PNG (2).
    return format >= 3 && format <= 8;
}

// A line edit's cursor back at the start, without the focus.
void resetEdit(QLineEdit* edit, int position)
{
    edit->setCursorPosition(position);
    edit->clearFocus();
}

}  // namespace

// The format number is the index into the table, so the order of the entries must match the
// numbers given in initSaveCbxData: 7 gives ".txt", and both 3 and 8 give ".pdf". The bound comes
// from the table's own size, so 0 to 11 are valid, while -1 or 12 gives a null string.
QString GetSaveFmtSuffix(int format)
{
    static const char* const suffixes[] = {".bmp", ".jpeg", ".png", ".pdf", ".tiff", ".ofd",
                                           ".xps", ".txt",  ".pdf", ".ofd", ".xls",  ".rtf"};
    if (format < 0 || format >= static_cast<int>(sizeof(suffixes) / sizeof(suffixes[0])))
        return QString();
    return QString::fromLatin1(suffixes[format]);
}

// The order matters: initUI creates the form and fills the drop-downs, which initConnected and
// loadConfig both use. Loading comes last because it looks up the stored format among the filled
// entries.
SaveImgWidget::SaveImgWidget(QWidget* parent) : BaseDialogWithBtn(tr("保存图片"), parent)
{
    initUI();
    initConnected();
    loadConfig();
}

SaveImgWidget::~SaveImgWidget()
{
    // The form object is a plain struct without a Qt parent, so it is deleted by hand; the widgets
    // it points to belong to their parent widgets.
    delete ui;
}

void SaveImgWidget::setFolderChooser(FolderChooser chooser)
{
    // An empty function puts the system dialog back instead of being stored, since calling an
    // empty std::function throws. The change applies to all instances of the dialog.
    folderChooser() = chooser ? std::move(chooser) : FolderChooser(systemFolderChooser);
}

void SaveImgWidget::initUI()
{
    ui = new Ui_SaveImgWidget;
    ui->setupUi(m_contentWidget);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    kovrel::widgets::setTranslucentBackground(this);
    setShadow();
    m_frame->setFixedSize(744, 602);

    ui->cdBtn->setStyleSheet(NORM_BTN_STYLE);
    for (QCheckBox* box : {ui->checkAllChx, ui->mergeChx, ui->autoOpenCbx, ui->autoDelCbx})
        box->setStyleSheet(CHECKBOX_STYLE);
    ui->langCbx->setStyleSheet(COMBOBOX_STYLE_);
    ui->imgListView->verticalScrollBar()->setStyleSheet(QString(SCROLLBAR_V_STYLE).arg(21).arg(7));

    // A hidden quality row keeps its place, so the format drop-down does not stretch.
    QSizePolicy qualityPolicy = ui->qualityWidget->sizePolicy();
    qualityPolicy.setRetainSizeWhenHidden(true);
    ui->qualityWidget->setSizePolicy(qualityPolicy);

    m_confirmBtn->setText(tr("保存"));
    // With no page selected there is nothing to save; updateCheckNumLab enables the button once
    // the selection holds a row.
    m_confirmBtn->setEnabled(false);

    // The entries are added before initConnected runs, so filling the format drop-down does not
    // yet call onFormatCbxChanged.
    initSaveCbxData();
    ui->langWidget->hide();
    ui->mergeWidget->hide();
    ui->checkNumLab->setText(tr("已选%1个").arg(0));
    ui->mergeEdit->setEnabled(false);
    ui->mergeEdit->setMaxLength(200);

    // The dialog is the parent of the progress widget, so Qt deletes it together with the dialog.
    m_progressWidget = new ProgressWidget(tr("保存进度"), this);
    m_progressWidget->setWidgetType(SaveProgress);
}

// Each format entry carries its format number as data, because rows and numbers part ways: 6 is
// not offered, so TXT sits in row 6 with number 7 and searchable PDF in row 7 with number 8. The
// languages carry no data; their row itself is stored and passed to the job, so reordering them
// changes what a stored value means.
void SaveImgWidget::initSaveCbxData()
{
    ui->formatCbx->addItem("BMP", 0);
    ui->formatCbx->addItem("JPEG", 1);
    ui->formatCbx->addItem("PNG", 2);
    ui->formatCbx->addItem("PDF", 3);
    ui->formatCbx->addItem("TIFF", 4);
    ui->formatCbx->addItem("OFD", 5);
    ui->formatCbx->addItem("TXT(OCR)", 7);
    ui->formatCbx->addItem(tr("可搜索PDF"), 8);

    ui->langCbx->addItem(tr("中文"));
    ui->langCbx->addItem(tr("英语"));
    ui->langCbx->addItem(tr("英语和中文"));
}

void SaveImgWidget::initConnected()
{
    // clicked reports user clicks only, whereas the merge box below uses stateChanged, so that
    // unchecking it from onCancelClicked also clears and disables the merge name.
    connect(ui->checkAllChx, &QCheckBox::clicked, this, &SaveImgWidget::onCheckAllChanged);
    connect(ui->cdBtn, &QPushButton::clicked, this, &SaveImgWidget::onCdBtnClicked);
    connect(ui->mergeChx, &QCheckBox::stateChanged, this, &SaveImgWidget::onMergeChxChange);
    connect(ui->imgListView, &ImgListView::itemClickSign, this, &SaveImgWidget::onItemClicked);
    connect(ui->formatCbx, &Combobox::currentIndexChanged, this, &SaveImgWidget::onFormatCbxChanged);
    connect(ui->pathEdit, &QLineEdit::editingFinished, this, [this]() { resetEdit(ui->pathEdit, 0); });
    connect(ui->mergeEdit, &QLineEdit::editingFinished, this, [this]() { resetEdit(ui->mergeEdit, 0); });
    // The filter lets eventFilter see the spin box's key presses before the spin box handles them.
    ui->qualitySpinBox->installEventFilter(this);
}

// Runs at construction and again on cancel, where it drops choices that were not saved. The folder
// falls back from the dialog's own setting to the push-scan folder and then to the home directory.
void SaveImgWidget::loadConfig()
{
    QString path = g_Settings->value(SET_SAVEIMG_SAVEPATH).toString();
    if (path.isEmpty())
        path = g_Settings->value(kPushSavePathKey).toString();
    if (path.isEmpty())
        path = QDir::homePath();
    ui->pathEdit->setText(path);

    bool ok = false;
    int format = g_Settings->value(SET_SAVEIMG_SAVEFMT, 0).toInt(&ok);
    // The setting holds a format number, so findData turns it into a row: 8 gives row 7. A number
    // without an entry, such as 6, gives -1 and falls back to the first row.
    int index = ui->formatCbx->findData(ok ? format : 0, Qt::UserRole, Qt::MatchExactly);
    ui->formatCbx->setCurrentIndex(index >= 0 ? index : 0);
    // Called directly because setCurrentIndex signals only a real change. With BMP stored, the
    // fresh drop-down is already on row 0, and the option rows would otherwise keep their initial
    // visibility.
    onFormatCbxChanged();

    const int lang = g_Settings->value(SET_SAVEIMG_SAVELANG, 0).toInt(&ok);
    // The stored row is used only if it lies within the list; with three languages, 3 or -1
    // selects row 0.
    ui->langCbx->setCurrentIndex(ok && lang >= 0 && lang < ui->langCbx->count() ? lang : 0);

    // Read as text because writeConfig stores the spin box's text. A missing setting becomes an
    // empty string, fails to convert and ends as 75, as does any value below 1.
    int quality = g_Settings->value(SET_SAVEIMG_SAVEQUALITY).toString().toInt(&ok);
    if (!ok || quality < 1)
        quality = 75;
    ui->qualitySpinBox->setValue(quality);

    ui->autoOpenCbx->setChecked(g_Settings->value(SET_SAVEIMG_AUTOOPEN, false).toBool());
    ui->autoDelCbx->setChecked(g_Settings->value(SET_SAVEIMG_AUTODEL, false).toBool());
}

// Called only after an ordinary save has succeeded, so cancelled or failed saves and push saves
// leave the stored choices alone.
void SaveImgWidget::writeConfig()
{
    g_Settings->setValue(SET_SAVEIMG_SAVEPATH, ui->pathEdit->text());
    // The format number is stored, not the row, so the setting still fits if entries are added or
    // moved.
    g_Settings->setValue(SET_SAVEIMG_SAVEFMT, formatOf(ui->formatCbx));
    g_Settings->setValue(SET_SAVEIMG_SAVELANG, ui->langCbx->currentIndex());
    g_Settings->setValue(SET_SAVEIMG_SAVEQUALITY, ui->qualitySpinBox->text());
    g_Settings->setValue(SET_SAVEIMG_AUTOOPEN, ui->autoOpenCbx->isChecked());
    g_Settings->setValue(SET_SAVEIMG_AUTODEL, ui->autoDelCbx->isChecked());
}

void SaveImgWidget::setImgModel(QStandardItemModel* model)
{
    m_imgModel = model;
    ui->imgListView->setModel(model);
    // setModel gives the view a new selection model, so this connection has to come after it; one
    // made earlier would watch the old selection, or none at all.
    connect(ui->imgListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SaveImgWidget::updateCheckNumLab);
    ui->checkAllChx->setChecked(false);
    ui->imgListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->imgListView->verticalScrollBar()->setSingleStep(13);
}

// Shows only the option rows that matter to the format: BMP shows none, JPEG and PNG quality, PDF
// and OFD merge and quality, TIFF merge alone, TXT and searchable PDF merge and language. Hiding a
// row does not reset its widgets, so a checked merge box stays checked while hidden.
void SaveImgWidget::onFormatCbxChanged()
{
    const int format = formatOf(ui->formatCbx);
    const bool merge = offersMerge(format);
    const bool quality = format == 1 || format == 2 || format == 3 || format == 5 || format == 6;
    const bool lang = format == 7 || format == 8;
    ui->mergeWidget->setVisible(merge);
    ui->qualityWidget->setVisible(quality);
    ui->langWidget->setVisible(lang);
    ui->mergeChx->setText(tr("将所有图片合并到一个%1文件").arg(ui->formatCbx->itemText(ui->formatCbx->currentIndex())));
}

// The argument is a Qt::CheckState, not a row. Checking the box suggests a file name only if the
// edit is empty: the name of the first selected index, or the text of row 0 if nothing is
// selected. Unchecking clears the name, so the next check suggests a new one.
void SaveImgWidget::onMergeChxChange(int index)
{
    if (index == Qt::Checked) {
        ui->mergeEdit->setEnabled(true);
        if (m_imgModel != nullptr && m_imgModel->rowCount() > 0 && ui->mergeEdit->text().isEmpty()) {
            const QModelIndexList selected = ui->imgListView->selectionModel()->selectedIndexes();
            if (!selected.isEmpty())
                ui->mergeEdit->setText(selected.first().data(Qt::UserRole).value<kovrel::ImageInfo>().name);
            else
                ui->mergeEdit->setText(m_imgModel->index(0, 0).data(Qt::DisplayRole).toString());
        }
    } else {
        ui->mergeEdit->clear();
        ui->mergeEdit->setEnabled(false);
    }
}

void SaveImgWidget::onCdBtnClicked()
{
    const QString folder = folderChooser()(this, tr("选择保存路径"), ui->pathEdit->text());
    if (folder.isEmpty())
        return;
    ui->pathEdit->setText(folder);
    resetEdit(ui->pathEdit, 0);
}

// Both calls change the selection model, whose selectionChanged signal brings the count and the
// save button up to date through updateCheckNumLab.
void SaveImgWidget::onCheckAllChanged(bool checked)
{
    if (checked)
        ui->imgListView->selectAll();
    else
        ui->imgListView->clearSelection();
}

// Keeps the select-all box in step with single clicks. With three rows, selecting the last
// unselected one checks the box, and deselecting any row afterwards unchecks it.
void SaveImgWidget::onItemClicked(bool isSelected)
{
    QItemSelectionModel* selection = ui->imgListView->selectionModel();
    if (selection == nullptr || m_imgModel == nullptr)
        return;
    // setChecked does not emit clicked, so the list's selection is left as it is.
    if (isSelected && selection->selectedIndexes().size() == m_imgModel->rowCount())
        ui->checkAllChx->setChecked(true);
    else if (!isSelected && ui->checkAllChx->isChecked())
        ui->checkAllChx->setChecked(false);
}

// Follows each change of the selection. Without a selection model, before setImgModel has run, the
// count is 0 and the button stays disabled.
void SaveImgWidget::updateCheckNumLab()
{
    QItemSelectionModel* selection = ui->imgListView->selectionModel();
    const int count = selection != nullptr ? selection->selectedIndexes().size() : 0;
    ui->checkNumLab->setText(tr("已选%1个").arg(count));
    m_confirmBtn->setEnabled(count > 0);
}

bool SaveImgWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the key. This keeps signs out of the quality value, and a further 0
    // from being typed while the value is already 0.
    if (watched == ui->qualitySpinBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Plus || key == Qt::Key_Minus)
            return true;
        if (key == Qt::Key_0 && ui->qualitySpinBox->value() == 0)
            return true;
    }
    return BaseDialogWithBtn::eventFilter(watched, event);
}

void SaveImgWidget::setEditItemPosition(int position)
{
    for (QLineEdit* edit : {ui->mergeEdit, ui->pathEdit}) {
        // Only an edit whose cursor has left the start is reset, so one with its cursor at 0 also
        // keeps its focus.
        if (edit->cursorPosition() != 0)
            resetEdit(edit, position);
    }
}

void SaveImgWidget::showEvent(QShowEvent* event)
{
    setEditItemPosition(0);
    BaseDialogWithBtn::showEvent(event);
}

// A release that reaches the dialog itself, outside the child widgets that handle the mouse, ends
// editing in both line edits.
void SaveImgWidget::mouseReleaseEvent(QMouseEvent* event)
{
    setEditItemPosition(0);
    BaseDialogWithBtn::mouseReleaseEvent(event);
}

void SaveImgWidget::onConfirmClicked()
{
    saveImg();
}

// Puts the dialog back to its stored state for the next time it is shown. The selection needs its
// own call because unchecking the select-all box in code does not run onCheckAllChanged. The
// settings are reloaded after hide, so the fields change out of sight.
void SaveImgWidget::onCancelClicked()
{
    if (ui->checkAllChx->isChecked())
        ui->checkAllChx->setChecked(false);
    ui->imgListView->clearSelection();
    ui->mergeChx->setChecked(false);
    hide();
    loadConfig();
}

void SaveImgWidget::onCloseClicked()
{
    onCancelClicked();
}

// Returns false both when no such file exists and when the user agrees to replace it; only a
// refusal gives true. overwriteAll is written only on agreement, from the apply-to-all box. The
// folder and the format come from the widgets: folder /home/a, name scan1 and PDF check
// /home/a/scan1.pdf.
bool SaveImgWidget::checkFileExists(QString name, bool& overwriteAll)
{
    const QString path = ui->pathEdit->text() + "/" + name + GetSaveFmtSuffix(formatOf(ui->formatCbx));
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    FileExistMsgBox question(tr("文件%1已存在").arg(file.absoluteFilePath()), this);
    if (question.exec() == QDialog::Accepted) {
        overwriteAll = question.m_applyAllBox->isChecked();
        return false;
    }
    return true;
}

// Collects the choices and asks all overwrite questions before any job exists, so a refusal leaves
// nothing half written. The folder and the merge name are checked later, in the overload this ends
// with.
void SaveImgWidget::saveImg()
{
    kovrel::SaveImageInfo info;
    info.savePath = ui->pathEdit->text();
    info.format = formatOf(ui->formatCbx);
    // A merge box left checked under a format without merging (its row hidden) merges nothing:
    // the pages' own files are the ones to ask about.
    info.merge = ui->mergeChx->isChecked() && offersMerge(info.format);
    info.mergeName = info.merge ? ui->mergeEdit->text() : QString();
    bool ok = false;
    info.quality = ui->qualitySpinBox->text().toInt(&ok, 10);
    if (!ok)
        info.quality = 0;
    info.autoOpen = ui->autoOpenCbx->isChecked();
    info.autoDelete = ui->autoDelCbx->isChecked();
    info.ocrLang = ui->langCbx->currentIndex();
    info.overwriteAll = false;
    info.pushSave = false;

    QItemSelectionModel* selection = ui->imgListView->selectionModel();
    if (m_imgModel != nullptr && selection != nullptr) {
        // The count lets the loop stop at the last selected row: with rows 0 and 2 of 50 selected,
        // it ends after row 2.
        const int selectedCount = selection->selectedIndexes().size();
        // Rows in list order, whatever order they were selected in.
        for (int row = 0; row < m_imgModel->rowCount() && info.images.size() < selectedCount; ++row) {
            const QModelIndex index = m_imgModel->index(row, 0);
            if (!selection->isSelected(index))
                continue;
            const kovrel::ImageInfo page = index.data(Qt::UserRole).value<kovrel::ImageInfo>();
            // The page is added before the overwrite checks, because once overwriteAll is set the
            // loop skips the question but must still collect the remaining pages.
            info.images.append(page);
            if (info.overwriteAll)
                continue;
            // The job writes <folder>/<name><suffix> with the page's whole name.
            const QString name = info.merge ? info.mergeName : page.name;
            // Refusing one file gives up the whole save, not just that page.
            if (checkFileExists(name, info.overwriteAll))
                return;
            // All pages go into one file, so one question is enough; setting the flag keeps later
            // pages from asking about the same path.
            if (info.merge)
                info.overwriteAll = true;
        }
    }

    if (info.images.isEmpty()) {
        showMessage(tr("请选择图片进行保存"));
        return;
    }
    saveImg(info);
}

// The checks run in order, and the first failure shows its message and returns before the progress
// dialog appears or a job is created. The request is copied because merge may have to be switched
// off.
void SaveImgWidget::saveImg(const kovrel::SaveImageInfo& request)
{
    // Only a format that offers merging merges; the others write one file per page.
    kovrel::SaveImageInfo info = request;
    info.merge = info.merge && offersMerge(info.format);
    if (info.savePath.isEmpty()) {
        showMessage(tr("保存路径不允许为空"));
        return;
    }
    if (!QFileInfo(info.savePath).isDir()) {
        showMessage(tr("保存路径不存在"));
        return;
    }
    // access asks the system whether this process may write to the folder; encodeName turns the
    // path into the byte encoding used for file names.
    if (access(QFile::encodeName(info.savePath).constData(), W_OK) != 0) {
        showMessage(tr("选择的路径没有写入权限，请选择其它路径。"));
        return;
    }
    if (info.merge) {
        if (info.mergeName.isEmpty()) {
            showMessage(tr("合并文件名不允许为空"));
            return;
        }
        // Compiled once and kept for later calls. Besides the listed characters it matches any
        // whitespace, so both "a b" and "a/b" are refused; a slash would otherwise point into
        // another folder.
        static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\s]"));
        if (info.mergeName.contains(forbidden)) {
            showMessage(tr("输入的名称不合法,字符中不能包含下列字符：\\/:*?\"<>|空格，请更改后重试！"));
            return;
        }
    }
    if (info.images.isEmpty()) {
        showMessage(tr("保存的图像列表为空"));
        return;
    }

    if (info.merge && (info.format == 7 || info.format == 8)) {
        // One run of the OCR engine for all pages: no page progress.
        m_progressWidget->setRange(0, 0);
        m_progressWidget->setValue(0);
        m_progressWidget->stateLabel()->setText(tr("正在保存中:"));
        m_progressWidget->hideCurPageLabel();
    } else {
        m_progressWidget->setPages(info.images.size());
        m_progressWidget->showCurPageLabel();
    }
    m_progressWidget->show();

    // saveFinished carries only a result code, so the folder and the pages are kept here for the
    // PushDone branch of onSaveFinished.
    if (info.pushSave) {
        m_pushSavePath = info.savePath;
        m_pushImages = info.images;
    }

    // The job has no parent and is released by the deleteLater connection when it reports its end.
    // All connections are made before it is queued; otherwise a quick job could finish unheard and
    // leave the progress dialog open. The job object belongs to the thread that creates it, while
    // onSave runs on a pool thread, so signals emitted there reach the widgets queued on their own
    // thread.
    auto* job = new kovrel::SaveImgProcess();
    job->setSaveInfo(info);
    connect(job, &kovrel::SaveImgProcess::currSavePage_sig, m_progressWidget, &ProgressWidget::onCurrSavePage);
    connect(m_progressWidget, &ProgressWidget::cancel_sig, job, &kovrel::SaveImgProcess::onCancel);
    connect(job, &kovrel::SaveImgProcess::saveFinished, this, &SaveImgWidget::onSaveFinished);
    connect(job, &kovrel::SaveImgProcess::saveFinished, job, &QObject::deleteLater);
    ThreadPool::instance().enqueue([job]() { job->onSave(); });
}

void SaveImgWidget::onSaveFinished(int saveRet)
{
    m_progressWidget->hide();
    KLOG_INFO("--->onSaveFinished, ret=%d", saveRet);

    switch (saveRet) {
    case kovrel::SaveImgProcess::Done:
        // The settings are stored first, then the folder is opened and the saved pages are removed
        // if those boxes are checked. The page files are deleted only in the two success branches,
        // so after a failure or a cancel they can be saved again.
        writeConfig();
        if (ui->autoOpenCbx->isChecked())
            openFolder(ui->pathEdit->text() + "/");
        if (ui->autoDelCbx->isChecked())
            deleteSavedRows();
        showMessage(tr("保存成功"));
        break;
    case kovrel::SaveImgProcess::PushDone:
        // A push save opens its folder and deletes its page files whatever the two check boxes
        // say, and leaves the settings and the rows of the model untouched.
        openFolder(m_pushSavePath);
        for (const kovrel::ImageInfo& page : m_pushImages)
            RemoveFile(page.filePath, false);
        showMessage(tr("保存成功"));
        break;
    case kovrel::SaveImgProcess::Cancelled:
        // No message, since the user asked for this; the dialog keeps its selection and choices.
        break;
    case kovrel::SaveImgProcess::NoPage:
        showMessage(tr("选择了不存在的图片, 请重新选择"));
        break;
    case kovrel::SaveImgProcess::NoSpace:
        showMessage(tr("磁盘空间不足"));
        break;
    case kovrel::SaveImgProcess::OcrNotStarted:
        showMessage(tr("OCR识别环境损坏"));
        break;
    default:
        // The XPS writer's failure (4), a failed write (7) and any unknown code.
        showMessage(tr("创建保存文件失败"));
        break;
    }
}

void SaveImgWidget::deleteSavedRows()
{
    KLOG_INFO("--->autoDel");
    ui->imgListView->setUpdatesEnabled(false);
    // The row numbers are copied first, because removing rows changes the selection being read.
    // They are sorted because selectedIndexes promises no order: 4, 1, 3 becomes 1, 3, 4 and is
    // then removed as 4, 3, 1.
    QList<int> rows;
    for (const QModelIndex& index : ui->imgListView->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    // From the last row up, so that the rows still to remove keep their numbers.
    for (int i = rows.size() - 1; i >= 0; --i) {
        // The record is read before its row goes, since it holds the path of the file to delete.
        const kovrel::ImageInfo page = m_imgModel->index(rows.at(i), 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
        RemoveFile(page.filePath, false);
        m_imgModel->removeRows(rows.at(i), 1);
    }
    ui->imgListView->setUpdatesEnabled(true);
    if (ui->checkAllChx->isChecked())
        ui->checkAllChx->setChecked(false);
    KLOG_INFO("autoDel--->");
}

void SaveImgWidget::openFolder(const QString& folder)
{
    // xdg-open (by its path in the program table) gets the folder as a local file URL and hands it to the
    // desktop's handler of such URLs; it is not waited for.
    const QByteArray url = QUrl::fromLocalFile(folder).toEncoded();
    // A failed start is only logged; the save itself has already succeeded.
    if (!kovrel::startDetached({kovrel::programPath(kovrel::Program::XdgOpen), url.toStdString()}))
        KLOG_INFO("cannot start xdg-open for %s", url.constData());
}

void SaveImgWidget::autoSave(int first, int last)
{
    if (m_imgModel == nullptr || ui->imgListView->selectionModel() == nullptr)
        return;
    // The range includes both ends and is added to the current selection, so rows selected earlier
    // are saved too: 2 to 4 adds three rows.
    ui->imgListView->selectionModel()->select(QItemSelection(m_imgModel->index(first, 0), m_imgModel->index(last, 0)),
                                              QItemSelectionModel::Select);
    saveImg();
}

void SaveImgWidget::showMessage(const QString& text)
{
    MessageBox::MessageBoxOk(QString(), text, this);
}
