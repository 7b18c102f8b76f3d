// A frameless dialog that the left mouse button drags and that no key closes or confirms.
#include "DraggableDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>

DraggableDialog::DraggableDialog(QWidget* parent)
    : QDialog(parent)
{
}

void DraggableDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_offset = event->globalPos() - pos();
    event->accept();
}

void DraggableDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    move(event->globalPos() - m_offset);
    event->accept();
}

void DraggableDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
}

void DraggableDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        event->ignore();
}
