// A private X screen with a window manager for the installed programs, driven
// with xdotool the way a user would, with screenshots into the build tree.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RootTools.h"
#include "testing/Xvfb.h"

namespace package_test {

// A rectangle of the screen; width 0 when there is none.
struct ScreenRect {
    int x = -1;
    int y = -1;
    int width = 0;
    int height = 0;
};

class Desktop {
public:
    // Xvfb at 1280x1024 with openbox on it; false with the reason when either is missing or fails.
    bool start(std::string* why);
    const std::string& display() const { return m_x->display(); }

    // xdotool on this screen, each call bounded; its exit status, its output in *out.
    int xdotool(std::vector<std::string> args, std::string* out = nullptr);
    // The top-left corner of the client area of pid's largest visible window (not a dialog it shows while it
    // starts), or of the named one; (-1, -1) when none.
    std::pair<int, int> windowOf(pid_t pid);
    std::pair<int, int> windowNamed(const std::string& name);
    // How many visible windows pid has (a pop-up list counts).
    int visibleWindows(pid_t pid);
    // The client area of pid's largest visible window (its main window), and the same with the frame the
    // window manager says it drew around it (_NET_FRAME_EXTENTS); width 0 when there is no window, or no
    // frame yet.
    ScreenRect clientOf(pid_t pid);
    ScreenRect frameOf(pid_t pid);
    // The client areas of all of pid's visible windows.
    std::vector<ScreenRect> windowsOf(pid_t pid);
    // The colours the screen shows at the points, each as ImageMagick writes it ("#RRGGBB"); empty when
    // the screen cannot be read.
    std::vector<std::string> coloursAt(const std::vector<std::pair<int, int>>& points);
    // The line of text the screen shows in the area, as tesseract reads it from a screenshot made four
    // times larger; "" when it cannot be read.
    std::string textIn(const ScreenRect& area);
    // Moves the pointer to (x, y) of the window at origin and presses button (1 click, 5 wheel down): once
    // the window there takes input, and then until its program has handled the click (Xvfb.h).
    void click(std::pair<int, int> origin, int x, int y, int button = 1);
    // Types the text, or presses the keys, into the window that has the keyboard; then until every
    // program has handled them.
    void type(const std::string& text);
    void key(const std::vector<std::string>& keys);
    // The whole screen into <build>/screenshots/package/<name>.png, once every program has handled and
    // painted what it was sent; with `picture`, the PNG's bytes as taken (Xvfb::screenshot).
    bool screenshot(const std::string& name, std::string* picture = nullptr);

private:
    std::pair<int, int> originOf(const std::string& windowIds);
    // The first of the window ids' client area.
    ScreenRect geometryOf(const std::string& windowIds);
    // The id of pid's largest visible window, "" when it has none.
    std::string mainWindowOf(pid_t pid);

    std::unique_ptr<kovrel_testing::Xvfb> m_x;
};

}  // namespace package_test
