// The save dialog "保存图片": choose pages, format, folder and options, then save them on the pool.
#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/BaseDialogWithBtn.h"
#include "SaveImgProcess/SaveImageInfo.h"

class ProgressWidget;
class QEvent;
class QMouseEvent;
class QShowEvent;
class QStandardItemModel;
class Ui_SaveImgWidget;

// Settings keys of the dialog in g_Settings.
#define SET_SAVEIMG_SAVEPATH "SaveImgWidget/SavePath"
#define SET_SAVEIMG_SAVEFMT "SaveImgWidget/SaveFmt"
#define SET_SAVEIMG_SAVELANG "SaveImgWidget/SaveLang"
#define SET_SAVEIMG_SAVEQUALITY "SaveImgWidget/SaveQuality"
#define SET_SAVEIMG_AUTOOPEN "SaveImgWidget/SaveAutoOpen"
#define SET_SAVEIMG_AUTODEL "SaveImgWidget/SaveAutoDel"

// The file suffix of a kovrel::Format value (".bmp" ... ".rtf"); empty for an unknown one.
QString GetSaveFmtSuffix(int format);

// Shows the main window's page model as a selectable list and saves the selected pages with
// kovrel::SaveImgProcess. The dialog is hidden, not deleted, by cancel and close; the last
// successful choices are kept in g_Settings.
class SaveImgWidget : public BaseDialogWithBtn {
    Q_OBJECT

public:
    explicit SaveImgWidget(QWidget* parent = nullptr);
    ~SaveImgWidget() override;

    // The page rows (column 0, kovrel::ImageInfo under Qt::UserRole); not owned.
    void setImgModel(QStandardItemModel* model);

    // Builds a request from the dialog's choices and the selected rows and starts it.
    void saveImg();
    // Checks a request (merging only under a format that offers it), shows the progress dialog and
    // starts the save job on the pool.
    void saveImg(const kovrel::SaveImageInfo& info);
    // Asks whether the existing output <folder>/<name><suffix> may be overwritten; true stops the save.
    bool checkFileExists(QString name, bool& overwriteAll);
    // Selects the rows first..last and saves them.
    void autoSave(int first, int last);

    void loadConfig();
    void initUI();
    void initSaveCbxData();
    void initConnected();
    void updateCheckNumLab();
    void setEditItemPosition(int position);

    ProgressWidget* progressWidget() const { return m_progressWidget; }

    // The folder chooser: (parent, title, start folder) -> chosen folder or empty.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    // Replaces the folder chooser (the system's folder dialog by default); tests answer through it.
    static void setFolderChooser(FolderChooser chooser);

public slots:
    void onCancelClicked() override;
    void onCloseClicked() override;
    void onConfirmClicked() override;
    void onCdBtnClicked();
    void onMergeChxChange(int index);
    void onSaveFinished(int saveRet);
    void onFormatCbxChanged();
    void onItemClicked(bool isSelected);
    void onCheckAllChanged(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Shows one modal information message with an OK button.
    void showMessage(const QString& text);
    // Writes the six settings from the dialog's current choices.
    void writeConfig();
    // Opens a folder with the desktop's handler of local file URLs (through xdg-open).
    static void openFolder(const QString& folder);
    // Removes the selected rows (last first) and their page files.
    void deleteSavedRows();

    Ui_SaveImgWidget* ui = nullptr;
    QStandardItemModel* m_imgModel = nullptr;
    ProgressWidget* m_progressWidget = nullptr;
    QString m_pushSavePath;
    QList<kovrel::ImageInfo> m_pushImages;
};
