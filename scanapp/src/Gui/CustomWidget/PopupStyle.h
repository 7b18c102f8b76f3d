// Set-up shared by the small popups on the dialog base.
#pragma once

class BaseDialogWithBtn;
class QDialog;
class QEvent;
class QFrame;
class QLabel;
class QString;
class QWidget;

namespace popupstyle {

// No border line above the button bar; frameless, application-modal dialog with a translucent
// background (stay-on-top when asked).
void setUpPopup(QDialog* dialog, QWidget* confirmBar, bool stayOnTop = false);

// Sets a word-wrapped label's text and lets it take its size; a label taller than minHeight
// makes the frame taller by the difference (it never shrinks).
void growWithText(QLabel* label, const QString& text, int minHeight, QFrame* frame);

// The keys of the dialogs that take a typed answer: Tab is swallowed (the focus stays), Return
// and Enter run the dialog's confirm slot. Returns whether the event was such a key press.
bool confirmKeys(QEvent* event, BaseDialogWithBtn* dialog);

}  // namespace popupstyle
