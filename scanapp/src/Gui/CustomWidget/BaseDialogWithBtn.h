// Frameless dialog base with a title bar, an empty content area and a Cancel / Set / Confirm bar.
#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

// exec() gives 1 after Confirm, 0 after Cancel, the close button or Escape, 2 after Set.
// The derived dialog sets its own window flags, modality, frame size and translucency.
class BaseDialogWithBtn : public QDialog {
    Q_OBJECT

public:
    BaseDialogWithBtn(QString title, QWidget* parent = nullptr);

    // 9-pixel margins around the frame and a soft drop shadow on it.
    void setShadow();

public slots:
    virtual void onConfirmClicked();
    virtual void onCancelClicked();
    virtual void onCloseClicked();
    virtual void onSetClicked();

protected:
    // Escape runs onCloseClicked (a derived override included).
    void keyPressEvent(QKeyEvent* event) override;

    QVBoxLayout* m_mainLayout = nullptr;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
    QWidget* m_titleBar = nullptr;
    QHBoxLayout* m_titleLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_closeBtn = nullptr;
    QWidget* m_contentWidget = nullptr;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
    QWidget* m_confirmBar = nullptr;
    QHBoxLayout* m_confirmLayout = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    QPushButton* m_setBtn = nullptr;
    QPushButton* m_confirmBtn = nullptr;
    QString m_title;

private:
    void initUI();
    void initConnected();
};
