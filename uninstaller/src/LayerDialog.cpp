// The dimming layer that covers the main window while a message box is open.
#include "LayerDialog.h"

#include <QDebug>
#include <QDialog>

#include "Styles.h"

QDialog* makeLayerDialog(QWidget* mainWindow, const char* missingParentRecord)
{
    if (mainWindow == nullptr) {
        qWarning() << missingParentRecord;
        return nullptr;
    }
    // The frameless flag alone makes the dialog a plain child widget, not a window.
    auto* layer = new QDialog(mainWindow);
    layer->setWindowFlags(Qt::FramelessWindowHint);
    layer->setStyleSheet(uninstall_style::kLayer);
    layer->setGeometry(0, 0, 587, 470);
    layer->hide();
    return layer;
}
