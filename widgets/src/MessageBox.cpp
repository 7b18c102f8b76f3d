// The message box of the desktop programs, on the panel or in a flat form.
#include "widgets/MessageBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace kovrel::widgets {

// Shows a picture beside a text, either in the button panel of FramelessDialog or in a flat box
// whose labels and close button come from outside. The flat form needs setFlatParts before
// setPicture or setText, which write to those labels. On the panel, setText also grows the frame
// when the text exceeds the minimum height, and the box filters its own events so that Return and
// Enter confirm.
MessageBox::MessageBox(QString title, QSize frameSize, int minTextHeight, QWidget* parent)
    : FramelessDialog(std::move(title), Kind::WithButtons, parent)
    , m_minTextHeight(minTextHeight)
{
    setUpAsPopup(true);
    m_frame->setFixedSize(frameSize);
    setShadow();

    m_pictureLabel = new QLabel();
    m_pictureLabel->setFixedSize(32, 32);
    m_textLabel = new QLabel();
    m_textLabel->setObjectName("ask_label");
    m_textLabel->setMinimumSize(338, m_minTextHeight);
    m_textLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_textLabel->setStyleSheet("QLabel#ask_label{font-size:14px;font-style:normal;line-height:22px;padding-top:3px;}");
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignTop);
    auto* layout = new QHBoxLayout(m_contentWidget);
    layout->addWidget(m_pictureLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_textLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    layout->setContentsMargins(24, 0, 24, 0);

    m_cancelBtn->hide();
    m_setBtn->hide();
    // The filter below watches the box alone, so the box itself needs the focus for confirmKeys to
    // see the keys.
    setFocus();
    installEventFilter(this);
}

MessageBox::MessageBox(QWidget* parent)
    : FramelessDialog(QString(), Kind::Flat, parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The flat box is deleted when it closes, so create it with new and do not use it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
}

void MessageBox::setFlatParts(QLabel* picture, QLabel* text, QPushButton* closeButton, int closeResult)
{
    m_pictureLabel = picture;
    m_textLabel = text;
    setFlatCloseButton(closeButton, closeResult);
}

void MessageBox::setPicture(const QString& path)
{
    if (path.isEmpty())
        m_pictureLabel->clear();
    else if (kind() == Kind::Flat)
        showScaled(m_pictureLabel, path);
    else
        m_pictureLabel->setPixmap(QPixmap(path));
}

void MessageBox::showScaled(QLabel* label, const QString& path)
{
    const QPixmap picture(path);
    // A picture that cannot be loaded leaves the label as it was. Otherwise the proportions are
    // kept: 64 x 32 in a label of 32 x 32 becomes 32 x 16.
    if (!picture.isNull())
        label->setPixmap(picture.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void MessageBox::setText(const QString& text)
{
    if (kind() == Kind::Flat) {
        m_textLabel->setText(text);
        return;
    }
    growFrameWithText(m_textLabel, text, m_minTextHeight);
    setShadow();
}

int MessageBox::frameHeight() const
{
    return m_frame != nullptr ? m_frame->height() : height();
}

void MessageBox::finish(int result)
{
    // done() before close(), so that closing does not replace the result with a rejection.
    done(result);
    close();
}

bool MessageBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && kind() != Kind::Flat && confirmKeys(event))
        return true;
    return FramelessDialog::eventFilter(watched, event);
}

}  // namespace kovrel::widgets
