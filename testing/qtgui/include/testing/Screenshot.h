// Screenshots of widgets for window tests; the files land under the build tree.
// Whole X screens: kovrel_testing::Xvfb::screenshot (testing/Xvfb.h) into screenshotDir().
#pragma once

#include <string>

class QWidget;

namespace kovrel_testing {

// The folder for screenshots of one test program: <build>/screenshots/<group>, made on demand.
std::string screenshotDir(const std::string& group);

// Renders the widget (offscreen or not) into <dir>/<name>.png; returns the path, or "" on failure.
std::string grabWidget(QWidget* widget, const std::string& group, const std::string& name);

}  // namespace kovrel_testing
