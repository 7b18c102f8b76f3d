// Standard error and log file captures, and the line questions they share.
#include "testing/LogCapture.h"

#include "testing/Waits.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "testing/TempDir.h"

namespace kovrel_testing {

// Splits a fresh reading of text(). A last line without a newline counts, and a newline at the end
// adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> CapturedLines::lines() const
{
    std::vector<std::string> result;
    const std::string all = text();
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        result.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool CapturedLines::contains(const std::string& text) const
{
    return find(text) >= 0;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t CapturedLines::count(const std::string& text) const
{
    const std::vector<std::string> all = lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// Returns the index of the first matching line at or after from, or -1, also when from is past the
// end. A text that spans a newline cannot match.
long CapturedLines::find(const std::string& text, size_t from) const
{
    const std::vector<std::string> all = lines();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    }
    return -1;
}

// Each text must stand on a later line than the one before it, so two texts on the same line do
// not pass. An empty list does.
bool CapturedLines::inOrder(const std::vector<std::string>& texts) const
{
    size_t from = 0;
    for (const std::string& text : texts) {
        const long at = find(text, from);
        if (at < 0)
            return false;
        from = static_cast<size_t>(at) + 1;
    }
    return true;
}

::testing::AssertionResult CapturedLines::waitFor(const std::string& text, std::chrono::milliseconds limit) const
{
    return waitForState("a line with \"" + text + "\"", [&] { return contains(text); },
                        static_cast<int>(limit.count()), 2);
}

StderrCapture::StderrCapture()
{
    // Sends text buffered earlier to the old target before the switch.
    std::fflush(stderr);
    m_file = memfd_create("test-stderr", MFD_CLOEXEC);
    m_saved = dup(STDERR_FILENO);
    // Redirects only when the old descriptor was saved, since it could not be put back otherwise.
    if (m_file >= 0 && m_saved >= 0)
        dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    if (m_saved >= 0) {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    if (m_file >= 0)
        close(m_file);
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    std::string all;
    if (m_file < 0)
        return all;
    // pread leaves the file offset alone. Standard error shares that offset with m_file, so moving
    // it here would misplace the next text written.
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(m_file, buf, sizeof buf, at)) > 0; at += n)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

LogFileCapture::LogFileCapture(std::string path)
    : m_path(std::move(path))
{
    clear();
}

std::string LogFileCapture::text() const
{
    const std::string all = readFile(m_path);
    // A file that was cut short (rotated, or written afresh) is read from its start.
    return all.size() >= m_start ? all.substr(m_start) : all;
}

void LogFileCapture::clear()
{
    struct stat st {};
    // Text already in the file is skipped from here on. A missing file gives 0, so one created
    // later is read from its start.
    m_start = stat(m_path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace kovrel_testing
