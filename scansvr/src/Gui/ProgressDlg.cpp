// The modal progress window of long operations: a label, a progress bar and, optionally, a cancel button.
#include "Gui/ProgressDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Gui/ProgressBar.h"

namespace {

// Builds a fixed-size modal window around a label and a bar, which the caller drives through the
// setters. Each way of cancelling ends in OnBtnCancel_sig: the button emits it and leaves the
// window open, while closing emits it and then lets the window close. Escape takes the closing
// path.
constexpr int kTextCancel = 2;

}  // namespace

ProgressDlg::ProgressDlg(QWidget* parent)
    : QDialog(parent)
{
    build(true);
}

ProgressDlg::ProgressDlg(bool withCancel, QWidget* parent)
    : QDialog(parent)
{
    build(withCancel);
}

void ProgressDlg::build(bool withCancel)
{
    setModal(true);
    setWindowTitle(g_strTitle);
    m_pLabel = new QLabel(GetString(kTextCancel), this);
    m_pLabel->setGeometry(30, 10, 240, 25);
    m_pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pBar = new ProgressBar(this);
    m_pBar->setGeometry(30, 40, 240, 25);
    m_pBar->setRange(0, 100);
    // Without the button the window is 40 pixels lower and m_pCancelBtn stays null, which
    // cancelButton() then returns.
    if (withCancel) {
        m_pCancelBtn = new QPushButton(GetString(kTextCancel), this);
        m_pCancelBtn->setGeometry(200, 80, 70, 25);
        connect(m_pCancelBtn, &QPushButton::clicked, this, &ProgressDlg::OnBtnCancel);
        setFixedSize(300, 120);
    } else {
        setFixedSize(300, 80);
    }
}

void ProgressDlg::setRange(int min, int max)
{
    m_pBar->setRange(min, max);
}

void ProgressDlg::setMinimum(int min)
{
    m_pBar->setMinimum(min);
}

void ProgressDlg::setMaximum(int max)
{
    m_pBar->setMaximum(max);
}

void ProgressDlg::setValue(int value)
{
    m_pBar->setValue(value);
}

void ProgressDlg::setLabelText(const QString& text)
{
    m_pLabel->setText(text);
}

QString ProgressDlg::labelText() const
{
    return m_pLabel->text();
}

void ProgressDlg::show()
{
    QDialog::show();
    // hide() hides the bar explicitly, and such a child does not come back with its parent, so it
    // is shown again here.
    m_pBar->show();
}

void ProgressDlg::hide()
{
    m_pBar->hide();
    QDialog::hide();
}

void ProgressDlg::OnBtnCancel()
{
    emit OnBtnCancel_sig();
}

void ProgressDlg::closeEvent(QCloseEvent* event)
{
    // Only closing passes through here; hide() does not, so a caller can take the window away
    // without signalling a cancel.
    emit OnBtnCancel_sig();
    QDialog::closeEvent(event);
}

void ProgressDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape would only hide the window; it closes it, which cancels.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
