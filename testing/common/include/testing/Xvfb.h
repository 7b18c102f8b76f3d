// A private X server for tests that run real programs in windows, with screenshots.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovrel_testing {

// Starts Xvfb on a free display (chosen by the server itself through
// -displayfd, so that parallel test runs never share one), without TCP.
// The destructor ends it.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x1024x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return m_display; }
    bool ok() const { return !m_display.empty(); }

    // Writes a PNG of the whole screen (ImageMagick's import); false on failure.
    bool screenshot(const std::string& pngPath) const;

    // Whether Xvfb (and, for screenshots, import) are installed.
    static bool available();

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace kovrel_testing
