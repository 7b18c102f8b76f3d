// The frame of the flat main windows.
#include "widgets/FramelessMainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "widgets/Resources.h"
#include "widgets/Styles.h"

namespace kovrel::widgets {

// Gives a main window without a system frame what the frame would otherwise provide: dragging,
// title buttons and a say in closing. A left press records the grip, moves follow it and the
// release ends the drag; the mouse handlers leave their events unaccepted. setTitleButtons dresses
// two buttons supplied by the caller and watches them through eventFilter. Closing goes through
// closeEvent, where mayClose() decides.
FramelessMainWindow::FramelessMainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    initResources();
    setWindowFlags(Qt::FramelessWindowHint);
}

void FramelessMainWindow::setTitleButtons(QPushButton* minimise, QPushButton* close)
{
    m_minimise = minimise;
    m_close = close;
    const std::pair<QPushButton*, const char*> buttons[] = {{minimise, ":/icon/icon/mini.png"},
                                                            {close, ":/icon/icon/close.png"}};
    for (const auto& button : buttons) {
        button.first->setStyleSheet(kFlatTitleButtonStyle);
        button.first->setIcon(QIcon(button.second));
        button.first->setIconSize(QSize(24, 24));
        button.first->installEventFilter(this);
    }
    // Minimising is the one click wired here; the close button gets its look and the event filter
    // but no connection.
    connect(minimise, &QPushButton::clicked, this, &QWidget::showMinimized);
}

void FramelessMainWindow::centreOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Uses the window's size at the time of the call, so set the size first: a width of 800 on
        // a screen of 1920 gives x = 560.
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

void FramelessMainWindow::closeEvent(QCloseEvent* event)
{
    if (mayClose())
        event->accept();
    else
        event->ignore();
}

void FramelessMainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_drag.press(event->globalPos());
    event->ignore();
}

void FramelessMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.move(event->globalPos());
    event->ignore();
}

void FramelessMainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_drag.release();
    event->ignore();
}

bool FramelessMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps drags that began on a title button away from it. A move event carries the held buttons
    // in buttons(); its button() is empty.
    if ((watched == m_minimise || watched == m_close) && watched != nullptr && event->type() == QEvent::MouseMove
        && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kovrel::widgets
