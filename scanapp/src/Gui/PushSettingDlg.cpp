// The push-scan settings dialog "推扫设置": push scanning on or off, fast save, and its folder.
#include "Gui/PushSettingDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "Gui/CustomWidget/StripeRadioButton.h"
#include "Gui/CustomWidget/StripeRadioSW.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "ui_PushSettingDlg.h"
#include "widgets/Translucency.h"

// Lets the user edit the push-scan choices in controls and turns them into one setting object that
// other threads can read as a copy. The controls hold a draft: stored values are loaded into them,
// and setPushSetting compares the draft with the current setting, overwrites that under the mutex,
// emits the change and, on confirm, writes the store. Restoring the defaults or choosing a folder
// changes just the draft. Closing reloads the stored values over it, so unconfirmed edits are
// dropped.
const char* const SET_PUSHSETTING_SAVEPATH = "PushSettingDlg/SavePath";
const char* const SET_PUSHSETTING_IS_PUSH = "PushSettingDlg/IsPush";
const char* const SET_PUSHSETTING_IS_QUICKSAVE = "PushSettingDlg/IsQuickSave";

namespace {

QString homeFolder()
{
    return QDir(QDir::homePath()).path();
}

// A stored flag; true when the key holds nothing.
bool storedFlag(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(key);
    // An invalid QVariant converts to false, so without this check a key that was never written
    // would read as off instead of on.
    return value.isValid() ? value.toBool() : true;
}

}  // namespace

PushSettingDlg::PushSettingDlg(QWidget* parent)
    : BaseDialogWithBtn(tr("推扫设置"), parent)
    , m_ui(new Ui_PushSettingDlg)
    , m_pushSetting(std::make_shared<PushSetting>(false, false, QString()))
{
    // The order matters: the controls must exist before they are connected or filled. With nothing
    // stored, loadConfig shows on, on and the home folder, which differs from the initial off, off
    // and empty path, so the setting is applied here, before a creator of the dialog can connect
    // to the signal. The creator gets these first values from getPushSetting.
    initUI();
    initConnect();
    loadConfig();
}

PushSettingDlg::~PushSettingDlg()
{
    // The generated form class is no QObject, so no parent deletes it.
    delete m_ui;
}

void PushSettingDlg::initUI()
{
    m_ui->setupUi(m_contentWidget);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_frame->setFixedSize(394, 262);
    setShadow();
    kovrel::widgets::setTranslucentBackground(this);
    m_confirmBar->setStyleSheet(QString());
    m_ui->pushRbtn->setText(tr("推扫"));
    m_ui->quickSaveRbtn->setText(tr("快速保存"));
    m_ui->quickSaveRbtn->showIcon();
    m_ui->quickSaveRbtn->setTips(tr("关闭后，扫描的图像数据会显示在应用软件里"));
    m_ui->pathBtn->setStyleSheet(NORM_BTN_STYLE);
    // The base dialog's cancel button is reused for the defaults; onCancelClicked below gives it
    // that behaviour.
    m_cancelBtn->setText(tr("恢复默认值"));
}

void PushSettingDlg::initConnect()
{
    connect(m_ui->pushRbtn, &StripeRadioButton::buttonToggled, this, &PushSettingDlg::pushBtnChange);
    connect(m_ui->quickSaveRbtn, &StripeRadioButton::buttonToggled, this, &PushSettingDlg::quickSaveBtnChange);
    connect(m_ui->pathBtn, &QPushButton::clicked, this, &PushSettingDlg::onPathBtnClicked);
}

void PushSettingDlg::showPath(const QString& path)
{
    m_ui->savePathEdit->setText(path);
    // setText leaves the cursor at the end, which would scroll a long path to its tail; position 0
    // shows its beginning.
    m_ui->savePathEdit->setCursorPosition(0);
}

void PushSettingDlg::loadConfig()
{
    QString path = m_settings.value(SET_PUSHSETTING_SAVEPATH).toString();
    if (path.isEmpty())
        path = homeFolder();
    showPath(path);
    m_ui->quickSaveRbtn->m_switch->setChecked(storedFlag(m_settings, SET_PUSHSETTING_IS_QUICKSAVE));
    const bool push = storedFlag(m_settings, SET_PUSHSETTING_IS_PUSH);
    m_ui->pushRbtn->m_switch->setChecked(push);
    // Called directly so that the enabled state of the dependent controls does not rely on the
    // switch reporting a change.
    pushBtnChange(push);
    // The values have just come from the store or are defaults, so they are applied without being
    // written back; keys that were absent stay absent.
    setPushSetting(false);
}

PushSetting PushSettingDlg::getPushSetting() const
{
    std::lock_guard<std::mutex> lock(m_settingMutex);
    // The copy is made while the lock is held, because setPushSetting overwrites the same object
    // in place.
    return m_pushSetting ? *m_pushSetting : PushSetting(false, false, QString());
}

void PushSettingDlg::setPushSetting(bool save)
{
    const PushSetting shown(m_ui->pushRbtn->m_switch->isChecked(), m_ui->quickSaveRbtn->m_switch->isChecked(),
                            m_ui->savePathEdit->text());
    {
        std::lock_guard<std::mutex> lock(m_settingMutex);
        // PushSetting defines only the unequal operator, hence the negation. An unchanged draft
        // ends here, with no signal and no write.
        if (!(shown != *m_pushSetting))
            return;
        *m_pushSetting = shown;
    }
    // Emitted after the lock is released: a directly connected slot may call getPushSetting, which
    // takes the same non-recursive mutex and would otherwise deadlock.
    emit pushSettingChanged(m_pushSetting);
    if (save) {
        m_settings.setValue(SET_PUSHSETTING_SAVEPATH, shown.getSavePath());
        m_settings.setValue(SET_PUSHSETTING_IS_PUSH, shown.getPushScan());
        m_settings.setValue(SET_PUSHSETTING_IS_QUICKSAVE, shown.getFastSave());
    }
}

void PushSettingDlg::pushBtnChange(bool on)
{
    m_ui->quickSaveRbtn->setEnabled(on);
    quickSaveBtnChange(on);
}

void PushSettingDlg::quickSaveBtnChange(bool on)
{
    m_ui->pathWidget->setEnabled(on);
}

void PushSettingDlg::onPathBtnClicked()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("选择保存路径"), m_ui->savePathEdit->text(),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled folder dialog returns an empty string, and the path shown before then stays. A
    // chosen folder takes effect only on confirm.
    if (!chosen.isEmpty())
        showPath(chosen);
}

void PushSettingDlg::onConfirmClicked()
{
    setPushSetting(true);
    BaseDialogWithBtn::onConfirmClicked();
}

// Fills the draft with the defaults and does not call the base class handler. The current setting
// and the store stay as they are until confirm, and closing instead brings the stored values back.
void PushSettingDlg::onCancelClicked()
{
    showPath(homeFolder());
    m_ui->pushRbtn->m_switch->setChecked(true);
    m_ui->quickSaveRbtn->m_switch->setChecked(true);
    pushBtnChange(true);
}

void PushSettingDlg::onCloseClicked()
{
    // Reloading first discards the draft, so the controls show the stored values when the dialog
    // is next opened. If these equal the current setting, no signal goes out.
    loadConfig();
    BaseDialogWithBtn::onCloseClicked();
}
