// The push-scan settings dialog "推扫设置": push scanning on or off, fast save, and its folder.
#pragma once

#include <QSettings>

#include <memory>
#include <mutex>

#include "Gui/CustomWidget/BaseDialogWithBtn.h"
#include "Gui/PushSetting.h"

class Ui_PushSettingDlg;

// Keys of the push settings in the dialog's own (native, per-user) settings store.
extern const char* const SET_PUSHSETTING_SAVEPATH;      // "PushSettingDlg/SavePath"
extern const char* const SET_PUSHSETTING_IS_PUSH;       // "PushSettingDlg/IsPush"
extern const char* const SET_PUSHSETTING_IS_QUICKSAVE;  // "PushSettingDlg/IsQuickSave"

// Application-modal. Confirm applies and stores; "恢复默认值" only fills in the defaults;
// the close button and Escape put the stored values back. getPushSetting may be called
// from any thread.
class PushSettingDlg : public BaseDialogWithBtn {
    Q_OBJECT
public:
    explicit PushSettingDlg(QWidget* parent = nullptr);
    ~PushSettingDlg() override;

    // A copy of the current setting.
    PushSetting getPushSetting() const;
    // Applies the controls' values; with save also stores them (only when they changed).
    void setPushSetting(bool save);

    void pushBtnChange(bool on);
    void quickSaveBtnChange(bool on);
    void onPathBtnClicked();

    Ui_PushSettingDlg* form() const { return m_ui; }

signals:
    // After every applied change; the pointer is the current setting object itself.
    void pushSettingChanged(std::shared_ptr<PushSetting> pushSetting);

public slots:
    void onConfirmClicked() override;
    void onCancelClicked() override;
    void onCloseClicked() override;

private:
    void initUI();
    void initConnect();
    void loadConfig();
    void showPath(const QString& path);

    Ui_PushSettingDlg* m_ui;
    QSettings m_settings;
    std::shared_ptr<PushSetting> m_pushSetting;
    mutable std::mutex m_settingMutex;  // the page-consumer thread reads the setting during a scan
};
