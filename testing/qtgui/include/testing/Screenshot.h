// Screenshots of widgets for window tests; the files land under the build tree.
// Whole X screens: kovrel_testing::Xvfb::screenshot (testing/Xvfb.h) into screenshotDir().
#pragma once

#include <QSize>

#include <string>

class QWidget;

namespace kovrel_testing {

// The folder for screenshots of one test program: <build>/screenshots/<group>, made on demand.
std::string screenshotDir(const std::string& group);

// Renders the widget (offscreen or not) into <dir>/<name>.png; returns the path, or "" on failure.
std::string grabWidget(QWidget* widget, const std::string& group, const std::string& name);

// Shows a window, waits until it is exposed (testing/WindowWaits.h) and its posted layouts and repaints
// are delivered, renders it into <dir>/<name>.png and hides it again. Returns its size as it was shown, or
// an empty size when it was not exposed or its picture could not be written.
QSize showAndGrab(QWidget* window, const std::string& group, const std::string& name);

}  // namespace kovrel_testing
