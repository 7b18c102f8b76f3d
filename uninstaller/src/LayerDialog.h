// The dimming layer that covers the main window while a message box is open.
#pragma once

class QDialog;
class QWidget;

// A frameless child of the main window over its whole area, hidden; null
// (with the warning record) when there is no main window.
QDialog* makeLayerDialog(QWidget* mainWindow, const char* missingParentRecord);
