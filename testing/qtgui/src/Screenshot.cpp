// Screenshots for window tests.
#include "testing/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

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

}  // namespace kovrel_testing
