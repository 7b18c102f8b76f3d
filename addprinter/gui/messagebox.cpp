// The installer's one notice, wait and error box.
#include "messagebox.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "widgets/Styles.h"

namespace {

// One dialog holds the widgets for every kind of notice; the constructor places them all and
// setMessageBox() then hides those its type does not use. For the progress type a timer moves the
// bar. The confirm button emits selectPPDFile if it carries the offline text, stops a running
// timer and closes through finish(1). The caller sets the type before showing the box.
const char* const kConfirmSheet =
    "QPushButton{background-color: rgba(210, 33, 43, 1);border-radius: 2px;font-size: 14px;font-weight: 400;"
    "color: rgba(255,255,255,1);}QPushButton:hover{background-color: rgba(255, 88, 98, 1);}"
    "QPushButton:pressed{background-color: rgba(174, 27, 35, 1);}";

// Positions are relative to the parent: label_icon at y 47 in widget_2, which starts at 37,
// appears at y 84 of the dialog.
QLabel* label(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    return l;
}

}  // namespace

MessageBox::MessageBox(QWidget* parent) : kovrel::widgets::MessageBox(parent)
{
    setObjectName("MessageBox");
    QFont font("思源黑体 CN");
    setFont(font);
    ui.widget = new QWidget(this);
    ui.widget->setObjectName("widget");
    ui.widget->setGeometry(1, 1, 418, 36);
    ui.label_title = label(ui.widget, "label_title", 153, 7, 151, 23);
    ui.pushButton = new QPushButton(ui.widget);
    ui.pushButton->setObjectName("pushButton");
    ui.pushButton->setGeometry(385, 6, 24, 24);
    ui.pushButton->setFixedSize(24, 24);
    ui.pushButton->setFocusPolicy(Qt::NoFocus);
    ui.line = new QFrame(ui.widget);
    ui.line->setObjectName("line");
    ui.line->setGeometry(1, 36, 418, 1);
    ui.line->setFrameShape(QFrame::HLine);
    ui.line->setFrameShadow(QFrame::Plain);
    ui.widget_2 = new QWidget(this);
    ui.widget_2->setObjectName("widget_2");
    // The panel ends at 37 + 194 = 231 of 232 and at 1 + 418 = 419 of 420, so a one-pixel rim of
    // the dialog's own background stays visible as its border.
    ui.widget_2->setGeometry(1, 37, 418, 194);
    // Stacking order from the bottom as the widgets are made.
    ui.label_icon = label(ui.widget_2, "label_icon", 28, 47, 40, 40);
    ui.label_icon->setFixedSize(40, 40);
    ui.label_2 = label(ui.widget_2, "label_2", 80, 56, 300, 48);
    ui.label_2->setFixedSize(300, 48);
    ui.label_2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.label_2->setWordWrap(true);
    ui.search_label = label(ui.widget_2, "search_label", 109, 104, 200, 24);
    ui.search_label->setAlignment(Qt::AlignCenter);
    ui.search_label->setWordWrap(true);
    ui.btn_confirm = new QPushButton(ui.widget_2);
    ui.btn_confirm->setObjectName("btn_confirm");
    ui.btn_confirm->setGeometry(314, 148, 86, 30);
    ui.btn_confirm->setFocusPolicy(Qt::NoFocus);
    ui.notfound_icon = label(ui.widget_2, "notfound_icon", 164, 11, 100, 100);
    ui.notfound_label = label(ui.widget_2, "notfound_label", 170, 111, 98, 21);
    // This is the frame around the progress bar: it spans y 68 to 88 and the bar y 72 to 84. Its
    // background is opaque white, so it has to be made before the bar, or it would cover it.
    ui.label_3 = label(ui.widget_2, "label_3", 47, 68, 324, 20);
    ui.progressBar = new QProgressBar(ui.widget_2);
    ui.progressBar->setObjectName("progressBar");
    ui.progressBar->setGeometry(50, 72, 316, 12);
    setWindowTitle(tr("Dialog"));
    connect(ui.btn_confirm, &QPushButton::clicked, this, &MessageBox::on_btn_confirm_clicked);

    setFixedSize(420, 232);
    roundingControls();
    ui.pushButton->setIconSize(QSize(24, 24));
    ui.pushButton->setStyleSheet(kovrel::widgets::kFlatTitleButtonStyle);
    ui.pushButton->setIcon(QIcon(":/icon/icon/close.png"));
    ui.pushButton->setEnabled(true);
    // Starts hidden; the not-found, tips and success types show it again.
    ui.pushButton->hide();
    // Hands the base class widgets made above, so it must come after their creation.
    setFlatParts(ui.label_icon, ui.label_2, ui.pushButton, 1);
    // The product name is filled in after translation, so a translated text has to keep the
    // "%text%" mark for the name to appear.
    ui.label_title->setText(tr("Add Printer").replace("%text%", "添加凯沃打印机"));
    ui.label_title->setGeometry(153, 7, 151, 23);
    ui.progressBar->setOrientation(Qt::Horizontal);
    ui.progressBar->setTextVisible(false);
    ui.progressBar->setRange(0, 100);
    ui.progressBar->setValue(0);
    m_progress = 0;
    // Only created here; the progress type starts it.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &MessageBox::onProgressChange);
    // The "#widget" selector limits the bottom border to the panel itself; without it the labels
    // and buttons inside would inherit the border too.
    ui.widget->setStyleSheet("#widget {background-color: white; border-bottom:2px solid rgba(232,234,236,1);}");
    ui.widget_2->setStyleSheet("#widget_2 {background-color: white; }");
    // This matches by the object name set at the start of the constructor, so renaming the object
    // would lose the rim's colour.
    setStyleSheet("QDialog#MessageBox {background-color: rgba(225, 225, 225, 255);}");
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(15);
    shadow->setColor(QColor(0, 0, 0, 80));
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
}

MessageBox::~MessageBox()
{
    // The timer is a child of this box and is deleted only later, so it can still be used here.
    m_timer->stop();
}

void MessageBox::roundingControls()
{
    ui.label_title->setStyleSheet(
        "QLabel{background-color: white;font-size: 14px;font-weight: 500;color: rgba(51,51,51,1);}");
    ui.btn_confirm->setStyleSheet(kConfirmSheet);
    ui.search_label->setStyleSheet(
        "QLabel{font-size: 14px;font-weight: 400;color: rgba(39, 39, 39, 1);border-radius: 6px;}");
    // The visible border of the progress bar comes from this label; the bar's own sheet turns its
    // border off.
    ui.label_3->setStyleSheet("QLabel{border: 1px solid rgba(105,162,238,1);background-color: white;}");
    ui.progressBar->setStyleSheet("QProgressBar{background-color: white;border: none;}"
                                  "QProgressBar::chunk{background-color: #69A2EE;width: 12px;}");
    ui.notfound_label->setStyleSheet("QLabel{font-size: 14px;font-weight: 400;color: rgba(210, 35, 42, 1);}");
    ui.label_2->setStyleSheet("QLabel{font-size: 14px;font-weight: 400;color: rgba(39, 39, 39, 1);}");
}

// Works by hiding parts. search_label, progressBar and label_3 are not shown again once hidden, so
// a box that has served as a notice cannot be turned into a progress box by a second call.
void MessageBox::setMessageBox(MSG_BOX_TYPE type, QString text)
{
    switch (type) {
    case MSG_BOX_PROGRESS:
        ui.label_2->hide();
        ui.label_icon->hide();
        ui.btn_confirm->hide();
        ui.notfound_icon->hide();
        ui.notfound_label->hide();
        ui.search_label->setText(text);
        // A progress box offers neither a close nor a confirm button, so the code that opened it
        // has to end it.
        ui.pushButton->setEnabled(true);
        ui.pushButton->hide();
        m_timer->start();
        break;
    case MSG_BOX_NOT_FOUND:
        ui.label_2->hide();
        ui.label_icon->hide();
        ui.search_label->hide();
        ui.progressBar->hide();
        ui.label_3->hide();
        ui.pushButton->show();
        // This text is also what on_btn_confirm_clicked() compares with to recognise the offline
        // choice, so both places must use the same string.
        ui.btn_confirm->setText(tr("Offline Add"));
        ui.notfound_label->setText(text);
        showScaled(ui.notfound_icon, ":/icon/icon/search_fail.png");
        break;
    case MSG_BOX_TIPS:
    // Both types share one layout and differ in the picture alone.
    case MSG_BOX_SUCCESS:
        ui.search_label->hide();
        ui.progressBar->hide();
        ui.label_3->hide();
        ui.notfound_icon->hide();
        ui.notfound_label->hide();
        ui.pushButton->show();
        ui.btn_confirm->setText(tr("Confirm"));
        setText(text);
        setPicture(type == MSG_BOX_TIPS ? ":/icon/icon/tips_icon.png" : ":/icon/icon/success_icon.png");
        break;
    }
}

void MessageBox::onProgressChange()
{
    // The bar shows activity, not real progress: it goes 0, 10, up to 100, and then 110 is over
    // the limit and wraps to 0. One round takes eleven ticks, or eleven seconds.
    const int next = m_progress + 10;
    m_progress = next > 100 ? 0 : next;
    ui.progressBar->setValue(m_progress);
}

void MessageBox::on_btn_confirm_clicked()
{
    // Emitted before finish(), so a directly connected slot runs while the box is still open.
    if (ui.btn_confirm->text() == tr("Offline Add"))
        emit selectPPDFile();
    // The progress type, which starts the timer, hides this button, so the branch is reached when
    // code calls the method itself or the box got another type while the timer ran.
    if (m_timer->isActive()) {
        m_timer->stop();
        m_progress = 0;
        ui.progressBar->setValue(100);
    }
    // The value 1 equals QDialog::Accepted.
    finish(1);
}
