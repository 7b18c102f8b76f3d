// The uninstaller's message box: the shared message box (widgets/MessageBox.h) in its flat form, 276 x 175,
// with a title, an icon, a text and a confirm button.
#pragma once

#include <QString>

#include "widgets/MessageBox.h"

namespace Ui {
class MessageBox;
}

// The icon a message box shows.
enum MSG_TIP_TYPE {
    MSG_TIP_SUCCESS = 0,
    MSG_TIP_ERROR = 1,
    MSG_TIP_WARNING = 2,
    MSG_TIP_QUESTION = 4,
};

// Its close button and btn_confirm both end it with result 1; it deletes itself once closed.
class MessageBox : public kovrel::widgets::MessageBox {
    Q_OBJECT
public:
    explicit MessageBox(QWidget* parent = nullptr);
    ~MessageBox() override;

    // Sets the text and the icon (none for a type without one).
    void setMessageBox(const QString& text, MSG_TIP_TYPE type);
    QString text() const;

public slots:
    void on_btn_close_clicked();
    void on_btn_confirm_clicked();
    void on_btn_cancel_clicked();

private:
    void roundingControls();

    Ui::MessageBox* ui;
};

// The resource of a box's icon, or an empty text for a type without one.
QString messageIconPath(int type);
