// The installer's one notice, wait and error box: the shared message box (widgets/MessageBox.h) in its
// flat form, 420 x 232, with the installer's four types, texts and pictures.
#pragma once

#include "widgets/MessageBox.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

enum MSG_BOX_TYPE { MSG_BOX_PROGRESS = 0, MSG_BOX_NOT_FOUND = 1, MSG_BOX_TIPS = 2, MSG_BOX_SUCCESS = 3 };

// A frameless box on top that deletes itself when closed; dragged with the
// left button, never closed or confirmed by a key. Its close button and
// btn_confirm both end it with result 1.
class MessageBox : public kovrel::widgets::MessageBox {
    Q_OBJECT
public:
    explicit MessageBox(QWidget* parent = nullptr);
    ~MessageBox() override;

    void setMessageBox(MSG_BOX_TYPE type, QString text);
    int progressValue() const { return m_progress; }

    // The form's widgets (object names as given).
    struct Form {
        QWidget* widget;
        QLabel* label_title;
        QPushButton* pushButton;
        QFrame* line;
        QWidget* widget_2;
        QLabel* label_icon;
        QLabel* label_2;
        QLabel* search_label;
        QPushButton* btn_confirm;
        QLabel* notfound_icon;
        QLabel* notfound_label;
        QLabel* label_3;
        QProgressBar* progressBar;
    };
    const Form& form() const { return ui; }
    QTimer* timer() const { return m_timer; }

signals:
    void selectPPDFile();

public slots:
    void on_btn_confirm_clicked();
    void onProgressChange();

private:
    void roundingControls();
    Form ui;
    QTimer* m_timer;
    int m_progress = 0;
};
