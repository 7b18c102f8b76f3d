// Main window of the scanner application (an empty stand-in until the scan window is built).
#include "Gui/MainWindow.h"

#include "Util/Translate.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // Title: the application's name.
    setWindowTitle(GetStr(kovrel::StrEnum(181)));
    resize(1024, 720);
}

MainWindow::~MainWindow() = default;
