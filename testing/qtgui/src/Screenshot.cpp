// Screenshots for window tests.
#include "testing/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"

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
    // Written aside and renamed into place: whole at once, also where another run writes the same name.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || !widget->grab().save(&file, "PNG") || !file.commit())
        return std::string();
    return path;
}

QSize showAndGrab(QWidget* window, const std::string& group, const std::string& name)
{
    window->show();
    const bool shown = static_cast<bool>(waitForWindowExposed(window));
    // Posted layout requests and repaints of the first shown frame.
    deliverPendingEvents();
    const QSize size = window->size();
    const bool written = shown && !grabWidget(window, group, name).empty();
    window->hide();
    return written ? size : QSize();
}

}  // namespace kovrel_testing
