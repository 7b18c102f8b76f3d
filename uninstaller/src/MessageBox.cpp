// The uninstaller's message box: a frameless modal box with a title, an icon, a text and a confirm button.
#include "MessageBox.h"

#include "Styles.h"
#include "UninstallConstants.h"
#include "ui_MessageBox.h"
#include "widgets/Styles.h"

// Takes a plain int, so numbers outside the enum can come in: 3, between WARNING (2) and QUESTION
// (4), gives a null text.
QString messageIconPath(int type)
{
    switch (type) {
    case MSG_TIP_SUCCESS:
        return ":/icon/icon/success_icon.png";
    case MSG_TIP_ERROR:
        return ":/icon/icon/error_icon.png";
    case MSG_TIP_WARNING:
        return ":/icon/icon/warning_icon.png";
    case MSG_TIP_QUESTION:
        return ":/icon/icon/question_icon.png";
    default:
        return QString();
    }
}

MessageBox::MessageBox(QWidget* parent)
    : kovrel::widgets::MessageBox(parent)
    , ui(new Ui::MessageBox)
{
    ui->setupUi(this);
    setFixedSize(276, 175);
    roundingControls();
    setFlatParts(ui->label_icon, ui->label_tips, ui->pushButton, 1);
}

MessageBox::~MessageBox()
{
    // Frees only the form's set of pointers; the widgets are children of the box and go with it.
    delete ui;
}

void MessageBox::roundingControls()
{
    // Each setStyleSheet call replaces the widget's former sheet, so both rule sets must go in as
    // one string.
    setStyleSheet(QString(uninstall_style::kMessageBoxBackground) + uninstall_style::kWhiteBoxAreas);
    ui->pushButton->setStyleSheet(kovrel::widgets::kFlatTitleButtonStyle);
    ui->pushButton->setIcon(QIcon(":/icon/icon/close.png"));
    ui->pushButton->setIconSize(QSize(24, 24));
    ui->btn_confirm->setStyleSheet(uninstall_style::kConfirmButton);
    ui->label_tips->setStyleSheet(uninstall_style::kMessageText);
    ui->label_title->setStyleSheet(uninstall_style::kTitleText);
    ui->label_title->move(110, 7);
    ui->label_title->setText(tr("Kovrel Uninstall").replace(KV_TITLE_PLACEHOLDER, KV_TITLE_TEXT));
}

void MessageBox::setMessageBox(const QString& text, MSG_TIP_TYPE type)
{
    setText(text);
    ui->btn_confirm->setText(tr("Confirm"));
    setPicture(messageIconPath(type));
}

// Reads label_tips, the label the constructor passed to setFlatParts, so no second copy of the
// text is kept here.
QString MessageBox::text() const
{
    return ui->label_tips->text();
}

void MessageBox::on_btn_close_clicked()
{
    finish(0);
}

// Hands 1 to finish, where the close and cancel slots hand 0.
void MessageBox::on_btn_confirm_clicked()
{
    finish(1);
}

void MessageBox::on_btn_cancel_clicked()
{
    finish(0);
}
