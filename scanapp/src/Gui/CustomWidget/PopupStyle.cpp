// Set-up shared by the small popups.
#include "Gui/CustomWidget/PopupStyle.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>

namespace popupstyle {

void setUpPopup(QDialog* dialog, QWidget* confirmBar, bool stayOnTop)
{
    confirmBar->setStyleSheet(QString());
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    dialog->setWindowFlags(flags);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
}

void growWithText(QLabel* label, const QString& text, int minHeight, QFrame* frame)
{
    label->setText(text);
    label->adjustSize();
    const int labelHeight = label->height();
    if (labelHeight >= minHeight + 1)
        frame->setFixedHeight(frame->height() + labelHeight - minHeight);
}

}  // namespace popupstyle
