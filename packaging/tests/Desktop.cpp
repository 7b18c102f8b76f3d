// A private X screen with a window manager for the installed programs.
#include "Desktop.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/TestEnv.h"

namespace package_test {

// Drives an Xvfb screen for the tests by running command-line tools against its display. start()
// has to come first, because it creates the m_x that input, screenshots and display() dereference.
// Questions about a process's windows run as a chain: an xdotool search lists window ids one per
// line, xwininfo turns an id into a client rectangle, and xprop adds the widths of the frame.
// Colours and text are read back from a screenshot by convert and tesseract.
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
    // m_x stays set when the window manager fails, so only the return value tells whether the
    // desktop can be used.
    const ::testing::AssertionResult managed = m_x->startWindowManager();
    if (!managed)
        *why = managed.message();
    return static_cast<bool>(managed);
}

int Desktop::xdotool(std::vector<std::string> args, std::string* out)
{
    args.insert(args.begin(), "xdotool");
    const Result r = run(args, {{"DISPLAY", display()}}, 10);
    if (out != nullptr)
        *out = r.output;
    return r.status;
}

ScreenRect Desktop::geometryOf(const std::string& windowIds)
{
    ScreenRect rect;
    // A search that found nothing, or output that starts with other text, leaves the default
    // rectangle (-1, -1, 0, 0). The cast is needed because isdigit is undefined for negative char
    // values.
    if (windowIds.empty() || !std::isdigit(static_cast<unsigned char>(windowIds[0])))
        return rect;
    // xwininfo gives where the client area is, below the window manager's frame.
    const std::string info =
        run({"xwininfo", "-id", windowIds.substr(0, windowIds.find('\n'))}, {{"DISPLAY", display()}}, 10).output;
    const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &rect.x},
                                                   {"Absolute upper-left Y:", &rect.y},
                                                   {"Width:", &rect.width},
                                                   {"Height:", &rect.height}};
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        for (const auto& [label, value] : fields) {
            // "Width:" does not match xwininfo's "Border width:" line, since find is
            // case-sensitive. stoi skips the blanks after the colon, and a label that never
            // appears leaves its field at the default.
            if (line.find(label) != std::string::npos)
                *value = std::stoi(line.substr(line.find(':') + 1));
        }
    }
    return rect;
}

std::pair<int, int> Desktop::originOf(const std::string& windowIds)
{
    const ScreenRect rect = geometryOf(windowIds);
    return {rect.x, rect.y};
}

std::string Desktop::mainWindowOf(pid_t pid)
{
    std::string ids;
    xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
    std::string largest;
    // Starting below zero lets even a window of area 0 be chosen when there is no larger one. Of
    // 200x100 and 800x600 the second wins, 480000 against 20000; on a tie the first listed stays.
    long largestArea = -1;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        const ScreenRect rect = geometryOf(id);
        if (static_cast<long>(rect.width) * rect.height > largestArea) {
            largestArea = static_cast<long>(rect.width) * rect.height;
            largest = id;
        }
    }
    return largest;
}

ScreenRect Desktop::clientOf(pid_t pid)
{
    return geometryOf(mainWindowOf(pid));
}

std::vector<ScreenRect> Desktop::windowsOf(pid_t pid)
{
    std::string ids;
    xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
    std::vector<ScreenRect> windows;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        const ScreenRect rect = geometryOf(id);
        // A window that closed between the search and its xwininfo call has width 0 and is left
        // out.
        if (rect.width > 0)
            windows.push_back(rect);
    }
    return windows;
}

std::vector<std::string> Desktop::coloursAt(const std::vector<std::pair<int, int>>& points)
{
    const std::string shot = "/tmp/desktop-colours.png";
    if (points.empty() || !m_x->screenshot(shot))
        return {};
    std::string format;
    // One escape and a line break per point, so the output lines follow the order of the points:
    // (10, 20) becomes "#%[hex:p{10,20}]".
    for (const auto& [x, y] : points)
        format += "#%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]\n";
    const Result read = run({"convert", shot, "-alpha", "off", "-format", format, "info:"});
    std::vector<std::string> colours;
    std::istringstream lines(read.output);
    for (std::string line; std::getline(lines, line);)
        colours.push_back(line.substr(0, 7));
    // A partial reading is dropped whole, so a non-empty result can be indexed like points.
    return read.status == 0 && colours.size() == points.size() ? colours : std::vector<std::string>{};
}

ScreenRect Desktop::frameOf(pid_t pid)
{
    const std::string id = mainWindowOf(pid);
    ScreenRect rect = geometryOf(id);
    if (rect.width == 0)
        return rect;
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents =
        run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, {{"DISPLAY", display()}}, 10).output;
    int left = 0, right = 0, top = 0, bottom = 0;
    // Without four numbers after the '=' the frame is not known yet; the empty rectangle lets a
    // polling caller try again.
    if (extents.find('=') == std::string::npos ||
        std::sscanf(extents.c_str() + extents.find('=') + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
        return {};
    // A client of 800x600 at (100, 120) with extents 1, 1, 20, 5 gives a frame of 802x625 at (99,
    // 100).
    return {rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom};
}

std::string Desktop::textIn(const ScreenRect& area)
{
    const std::string shot = "/tmp/desktop-text.png";
    const std::string large = "/tmp/desktop-text-large.png";
    if (!m_x->waitForWindowsReady() || !m_x->screenshot(shot))
        return "";
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    // +repage drops the offset that the crop leaves in the image; an area of 400x26 then becomes
    // 1600x104.
    if (run({"convert", shot, "-crop", crop, "+repage", "-colorspace", "Gray", "-scale", "400%", large}).status != 0)
        return "";
    // Page mode 7 makes tesseract treat the picture as a single text line, so the area should hold
    // just one.
    const Result read = run({"tesseract", large, "stdout", "--psm", "7", "-l", "eng"}, {}, 300);
    return read.status == 0 ? read.output : "";
}

std::pair<int, int> Desktop::windowOf(pid_t pid)
{
    return originOf(mainWindowOf(pid));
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
    // When several windows match the name, the first one listed counts, not the largest as in
    // windowOf.
    return originOf(ids);
}

void Desktop::click(std::pair<int, int> origin, int x, int y, int button)
{
    EXPECT_TRUE(m_x->click(origin.first + x, origin.second + y, button)) << "the click at " << x << "," << y;
}

void Desktop::type(const std::string& text)
{
    xdotool({"type", "--delay", "40", text});
    EXPECT_TRUE(m_x->waitForWindowsReady()) << "after typing " << text;
}

void Desktop::key(const std::vector<std::string>& keys)
{
    std::vector<std::string> args{"key", "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
    // keys must hold at least one entry, as the failure message names the first.
    EXPECT_TRUE(m_x->waitForWindowsReady()) << "after the keys " << keys.front();
}

bool Desktop::screenshot(const std::string& name, std::string* picture)
{
    // A failed wait is recorded, but the picture is still taken.
    EXPECT_TRUE(m_x->waitForWindowsReady()) << "before the screenshot " << name;
    return m_x->screenshot(kovrel_testing::binaryDir() + "/screenshots/package/" + name + ".png", picture);
}

}  // namespace package_test
