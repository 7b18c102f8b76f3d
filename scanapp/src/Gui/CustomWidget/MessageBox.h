// The application's message dialog: the shared message box (widgets/MessageBox.h) on the panel, 426 x 186,
// with the application's icons, confirm texts and its kinds of message.
#pragma once

#include "widgets/MessageBox.h"

class QLabel;

// exec() gives 1 for confirm (also Return and Enter), 0 for cancel, close or Escape, 2 for a set button.
class MessageBox : public kovrel::widgets::MessageBox {
    Q_OBJECT

public:
    enum IconType {
        Tips = 0,
        Warning = 1,
        About = 2,
    };

    // The confirm button's text: Delete "删除", DeleteAll "全部删除", GoSave "去保存", anything else "确定".
    enum BtnRoleText {
        Ok = -1,
        Delete = 0,
        DeleteAll = 1,
        GoSave = 2,
    };

    explicit MessageBox(QWidget* parent = nullptr);
    MessageBox(QString title, QWidget* parent = nullptr);
    // Each button is shown exactly when its text is not empty.
    MessageBox(QString title, QString content, QString cancelText, QString setText, QString confirmText,
               QWidget* parent = nullptr);

    // Shows a modal information message with one confirm button and waits for it.
    static void MessageBoxOk(QString title, QString content, QWidget* parent = nullptr);

    void setContentText(QString& content);
    // Information icon, text, cancel and confirm.
    void TipsInfo(QString content, BtnRoleText role);
    // Warning icon, text and confirm; no cancel.
    void WarningInfo(QString content, BtnRoleText role);
    // Information icon, text and the confirm button "确定".
    void TipsInfoOK(QString content);
    // Information icon, text and the buttons "取消", "设置" (result 2) and "确定".
    void TipsInfoSet(QString content);

    static QString getIconUrl(IconType type);
    static QString getOKbtnText(BtnRoleText role);

public slots:
    virtual void onSetupClicked();

private:
    void setIcon(IconType type);
};
