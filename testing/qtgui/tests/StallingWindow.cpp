// kovrel_stalling_window: a Qt window whose event loop the test holds. Shows a 200 x 150 window at (100, 100)
// of the screen, says "shown" on standard output once it is exposed, and then handles no event until a byte
// comes on standard input; from then on its event loop runs until the program is ended.
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("stalling window");
    window.setGeometry(100, 100, 200, 150);
    window.show();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("shown\n");
    std::fflush(stdout);
    char byte = 0;
    if (read(0, &byte, 1) != 1)
        return 1;
    return app.exec();
}
