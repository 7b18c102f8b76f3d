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

class Desktop {
public:
    // Xvfb at 1280x1024 with openbox on it; false with the reason when either is missing or fails.
    bool start(std::string* why);
    const std::string& display() const { return m_x->display(); }

    // xdotool on this screen, each call bounded; its exit status, its output in *out.
    int xdotool(std::vector<std::string> args, std::string* out = nullptr);
    // The top-left corner of the client area of pid's (or the named) visible window, (-1, -1) when none.
    std::pair<int, int> windowOf(pid_t pid);
    std::pair<int, int> windowNamed(const std::string& name);
    // How many visible windows pid has (a pop-up list counts).
    int visibleWindows(pid_t pid);
    // Moves the pointer to (x, y) of the window at origin and presses button (1 click, 5 wheel down).
    void click(std::pair<int, int> origin, int x, int y, int button = 1);
    void type(const std::string& text);
    void key(const std::vector<std::string>& keys);
    // The whole screen into <build>/screenshots/package/<name>.png.
    bool screenshot(const std::string& name);

private:
    std::pair<int, int> originOf(const std::string& windowIds);

    std::unique_ptr<kovrel_testing::Xvfb> m_x;
    std::unique_ptr<Background> m_wm;
};

}  // namespace package_test
