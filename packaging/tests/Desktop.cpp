// A private X screen with a window manager for the installed programs.
#include "Desktop.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "testing/TestEnv.h"

namespace package_test {

bool Desktop::start(std::string* why)
{
    for (const char* tool : {"xdotool", "xwininfo", "openbox"}) {
        if (!kovrel_testing::haveProgram(tool)) {
            *why = std::string(tool) + " is not installed";
            return false;
        }
    }
    if (!kovrel_testing::Xvfb::available()) {
        *why = "Xvfb is not installed";
        return false;
    }
    m_x = std::make_unique<kovrel_testing::Xvfb>();
    if (!m_x->ok()) {
        *why = "Xvfb did not start";
        return false;
    }
    // The window manager has the screen once it has set its supporting window; on a loaded machine its
    // one attempt to connect can be refused, so it is started again while it ends.
    const Env env{{"DISPLAY", display()}};
    const bool managed = waitFor([&] {
        if (m_wm == nullptr || !m_wm->running())
            m_wm = std::make_unique<Background>(std::vector<std::string>{"openbox", "--sm-disable"}, "/tmp/openbox.out", env);
        return contains(run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 10).output, "window id");
    });
    if (!managed)
        *why = "openbox did not take the screen: " + readText("/tmp/openbox.out");
    return managed;
}

int Desktop::xdotool(std::vector<std::string> args, std::string* out)
{
    args.insert(args.begin(), "xdotool");
    const Result r = run(args, {{"DISPLAY", display()}}, 10);
    if (out != nullptr)
        *out = r.output;
    return r.status;
}

std::pair<int, int> Desktop::originOf(const std::string& windowIds)
{
    if (windowIds.empty() || !std::isdigit(static_cast<unsigned char>(windowIds[0])))
        return {-1, -1};
    // xwininfo gives where the client area is, below the window manager's frame.
    const std::string info =
        run({"xwininfo", "-id", windowIds.substr(0, windowIds.find('\n'))}, {{"DISPLAY", display()}}, 10).output;
    int x = -1, y = -1;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Absolute upper-left X:") != std::string::npos)
            x = std::stoi(line.substr(line.find(':') + 1));
        else if (line.find("Absolute upper-left Y:") != std::string::npos)
            y = std::stoi(line.substr(line.find(':') + 1));
    }
    return {x, y};
}

std::pair<int, int> Desktop::windowOf(pid_t pid)
{
    std::string ids;
    xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
    return originOf(ids);
}

int Desktop::visibleWindows(pid_t pid)
{
    std::string ids;
    xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

std::pair<int, int> Desktop::windowNamed(const std::string& name)
{
    std::string ids;
    xdotool({"search", "--onlyvisible", "--name", name}, &ids);
    return originOf(ids);
}

void Desktop::click(std::pair<int, int> origin, int x, int y, int button)
{
    xdotool({"mousemove", std::to_string(origin.first + x), std::to_string(origin.second + y), "click",
             std::to_string(button)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void Desktop::type(const std::string& text)
{
    xdotool({"type", "--delay", "40", text});
}

void Desktop::key(const std::vector<std::string>& keys)
{
    std::vector<std::string> args{"key", "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
}

bool Desktop::screenshot(const std::string& name)
{
    return m_x->screenshot(kovrel_testing::binaryDir() + "/screenshots/package/" + name + ".png");
}

}  // namespace package_test
