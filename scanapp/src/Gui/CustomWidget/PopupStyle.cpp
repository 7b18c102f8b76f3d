// Set-up shared by the small popups.
#include "Gui/CustomWidget/PopupStyle.h"

#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

namespace popupstyle {

// Gives small dialogs their window set-up, text-driven height and answer keys; setUpPopup()
// belongs before the dialog is shown, since setting window flags hides a visible window.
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
    // Growth starts from the frame's present height: with a minimum of 66, a label of 88 turns a
    // frame of 186 into 208.
    if (labelHeight >= minHeight + 1)
        frame->setFixedHeight(frame->height() + labelHeight - minHeight);
}

bool confirmKeys(QEvent* event, BaseDialogWithBtn* dialog)
{
    // The type is checked first because the cast below is valid only for key events.
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab)
        return true;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        dialog->onConfirmClicked();
        return true;
    }
    return false;
}

}  // namespace popupstyle
