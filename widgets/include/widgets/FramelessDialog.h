// The frame of every frameless dialog of the desktop programs, in their three kinds:
// - TitleOnly and WithButtons, the scanner application's panel: a white rounded panel with a bold
//   title and a close button above a content area, WithButtons also with a bar of Cancel ("取消"),
//   Set ("设置", hidden) and Confirm ("确定") at the bottom, and a soft shadow once setShadow runs;
// - Flat, the installer's and the uninstaller's boxes: the form is the program's own (title bar and
//   body at fixed places); the frame drags the box with the left button and lets no key close it.
// Results of exec(): Confirm 1, Set 2, Cancel and the panel's close button and Escape 0 (the dialog
// is closed, which rejects it); a flat box's close button gives the result it was attached with.
// Window flags, modality, size and translucency are set by the derived dialog.
#pragma once

#include <QDialog>
#include <QString>

#include "widgets/WindowDrag.h"

class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace kovrel::widgets {

class FramelessDialog : public QDialog {
    Q_OBJECT

public:
    enum class Kind { TitleOnly, WithButtons, Flat };

    // Builds the panel of TitleOnly and WithButtons; a Flat dialog starts empty and ignores the title.
    FramelessDialog(QString title, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }

    // Panel: 9-pixel margins around the frame and a soft drop shadow on it.
    void setShadow();

    // Flat: the form's close button, which ends the dialog with `result` and closes it.
    void setFlatCloseButton(QPushButton* button, int result);

public slots:
    virtual void onConfirmClicked();
    virtual void onCancelClicked();
    virtual void onCloseClicked();
    virtual void onSetClicked();

protected:
    // The scanner application's small popups: no line above the button bar; a frameless,
    // application-modal dialog with a translucent background (and on top when asked).
    void setUpAsPopup(bool stayOnTop = false);
    // Sets a word-wrapped label's text and lets it take its size; a label taller than minHeight makes
    // the panel taller by the difference (it never shrinks).
    void growFrameWithText(QLabel* label, const QString& text, int minHeight);
    // The keys of the popups that take an answer: Tab is swallowed, Return and Enter run onConfirmClicked.
    // Returns whether the event was such a key press.
    bool confirmKeys(QEvent* event);

    // TitleOnly: Escape does nothing. WithButtons: Escape runs onCloseClicked (a derived override
    // included). Flat: Escape is ignored and no other key reaches the dialog's default handling.
    void keyPressEvent(QKeyEvent* event) override;
    // Flat: the left button drags the dialog.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The panel's parts, which derived dialogs fill, size and re-label (null in a flat dialog).
    QVBoxLayout* m_mainLayout = nullptr;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
    QWidget* m_titleBar = nullptr;
    QHBoxLayout* m_titleLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QSpacerItem* m_titleSpacer = nullptr;  // TitleOnly
    QPushButton* m_closeBtn = nullptr;
    QWidget* m_contentWidget = nullptr;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
    // WithButtons.
    QWidget* m_confirmBar = nullptr;
    QHBoxLayout* m_confirmLayout = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    QPushButton* m_setBtn = nullptr;
    QPushButton* m_confirmBtn = nullptr;
    QString m_title;

private:
    void buildTitleOnly();
    void buildWithButtons();
    void connectButtons();

    Kind m_kind;
    int m_flatCloseResult = 0;
    WindowDrag m_drag{this};
};

}  // namespace kovrel::widgets
