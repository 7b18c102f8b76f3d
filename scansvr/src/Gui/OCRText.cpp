// Panel under the page view that shows the recognised text of a file, with save, clear and close buttons.
#include "Gui/OCRText.h"

#include <QGridLayout>
#include <QPainter>
#include <QPushButton>

#include "Common/StringTable.h"

namespace {

// Puts a read-only inner text box above a row of three buttons, all of them children of an outer
// text edit that only serves as the painted background. UpdateText fills the inner box and text()
// reads it back. Clear and close are carried out here, while save is only passed on as a signal.
constexpr int kTextSaveOcr = 102;
constexpr int kTextClear = 117;
constexpr int kTextClose = 10;
// Room left under the inner text for the button row.
constexpr int kButtonRowHeight = 30;

}  // namespace

OCRText::OCRText(QWidget* parent)
    : QTextEdit(parent)
    , m_pText(new QTextEdit(this))
    , m_pSaveBtn(new QPushButton(GetString(kTextSaveOcr), this))
    , m_pClearBtn(new QPushButton(GetString(kTextClear), this))
    , m_pCloseBtn(new QPushButton(GetString(kTextClose), this))
{
    setStyleSheet(QStringLiteral("color:rgb(0,0,0)"));
    m_pText->setObjectName(QStringLiteral("ocrText"));
    m_pText->setReadOnly(true);
    QGridLayout* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pText, 0, 0, 1, 8);
    layout->addWidget(m_pSaveBtn, 1, 5);
    layout->addWidget(m_pClearBtn, 1, 6);
    layout->addWidget(m_pCloseBtn, 1, 7);
    m_pText->resize(width(), height() - kButtonRowHeight);
    connect(m_pSaveBtn, &QPushButton::clicked, this, &OCRText::OnSaveBtn);
    connect(m_pClearBtn, &QPushButton::clicked, this, &OCRText::OnClearBtn);
    connect(m_pCloseBtn, &QPushButton::clicked, this, &OCRText::OnCloseBtn);
}

void OCRText::UpdateText(const QByteArray& data)
{
    // The bytes "ab\0cd" give end = 2, so "ab" is shown; without a NUL, end is -1 and all the data
    // is used.
    const int end = data.indexOf('\0');
    m_pText->setText(QString());
    m_pText->append(QString::fromUtf8(end < 0 ? data : data.left(end)));
}

QString OCRText::text() const
{
    return m_pText->toPlainText();
}

void OCRText::OnSaveBtn()
{
    emit SaveBtnClicked_sig();
}

void OCRText::OnClearBtn()
{
    m_pText->clear();
}

void OCRText::OnCloseBtn()
{
    // Hiding keeps the text, so it is still there when the panel is shown again.
    hide();
}

void OCRText::paintEvent(QPaintEvent*)
{
    // A text edit is a scroll area, so painting has to go to its viewport.
    QPainter painter(viewport());
    painter.setPen(QColor(80, 80, 80));
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2)));
}
