// Screenshots for window tests.
#include "testing/Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include "testing/TestEnv.h"

namespace kovrel_testing {

std::string screenshotDir(const std::string& group)
{
    const std::string dir = binaryDir() + "/screenshots/" + group;
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

std::string grabWidget(QWidget* widget, const std::string& group, const std::string& name)
{
    const std::string path = screenshotDir(group) + "/" + name + ".png";
    if (!widget->grab().save(QString::fromStdString(path), "PNG"))
        return std::string();
    return path;
}

QSize showAndGrab(QWidget* window, const std::string& group, const std::string& name)
{
    window->show();
    QElapsedTimer shown;
    shown.start();
    const auto exposed = [window] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); };
    while (!exposed() && shown.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Posted layout requests and repaints of the first shown frame.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QSize size = window->size();
    const bool written = exposed() && !grabWidget(window, group, name).empty();
    window->hide();
    return written ? size : QSize();
}

}  // namespace kovrel_testing
