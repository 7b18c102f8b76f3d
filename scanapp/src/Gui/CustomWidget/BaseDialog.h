// Frameless dialog base with a title bar and an empty content area (no button bar).
#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

// The derived dialog sets its own window flags, modality, frame size and translucency.
class BaseDialog : public QDialog {
    Q_OBJECT

public:
    BaseDialog(QString const& title, QWidget* parent = nullptr);

    // 9-pixel margins around the frame and a soft drop shadow on it.
    void setShadow();

public slots:
    virtual void onCloseBtnClicked();

protected:
    // Escape does nothing; every other key is the dialog's default.
    void keyPressEvent(QKeyEvent* event) override;

    QVBoxLayout* m_mainLayout = nullptr;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
    QWidget* m_titleBar = nullptr;
    QHBoxLayout* m_titleLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QSpacerItem* m_titleSpacer = nullptr;
    QPushButton* m_closeBtn = nullptr;
    QWidget* m_contentWidget = nullptr;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
};

// Shared by both dialog bases.
namespace dialogbase {
// Installs #a1a5b5 as the disabled text colour of the whole application.
void installDisabledTextColour(const QWidget* from);
// Margins 9 and the frame's shadow colour, blur and offset.
void applyShadow(QVBoxLayout* mainLayout, QGraphicsDropShadowEffect* shadow, QFrame* frame);
}  // namespace dialogbase
