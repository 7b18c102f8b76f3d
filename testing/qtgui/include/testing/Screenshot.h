// Screenshots of widgets and X displays for window tests; the files land under the build tree.
#pragma once

#include <string>

class QWidget;

namespace kovrel_testing {

// The folder for screenshots of one test program: <build>/screenshots/<group>, made on demand.
std::string screenshotDir(const std::string& group);

// Renders the widget (offscreen or not) into <dir>/<name>.png; returns the path, or "" on failure.
std::string grabWidget(QWidget* widget, const std::string& group, const std::string& name);

// Captures a whole X display with ImageMagick's `import` into <dir>/<name>.png; returns the path,
// or "" when `import` is missing or fails. Bounded: `import` is stopped after 20 seconds.
std::string grabDisplay(const std::string& display, const std::string& group, const std::string& name);

}  // namespace kovrel_testing
