// Qt messages of the process collected into one list while a capture lives.
#include "testing/QtMessageCapture.h"

#include <QString>
#include <QtGlobal>

#include <mutex>

namespace kovrel_testing {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
// Number of live captures, guarded by g_mutex like the list they share.
int g_captures = 0;
QtMessageHandler g_previous = nullptr;

// simplified() turns newlines into spaces, so one message stays one line. A UTF-16 unit outside
// ASCII becomes '?', which makes two for a character stored as a surrogate pair.
std::string folded(const QString& message)
{
    std::string text;
    for (QChar c : message.simplified())
        text += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
    return text;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::string line = folded(message);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(std::move(line));
}

}  // namespace

QtMessageCapture::QtMessageCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first capture empties the list and installs the handler. A nested one adds to the
    // same list, and the last to go puts the previous handler back.
    if (g_captures++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(collect);
    }
}

QtMessageCapture::~QtMessageCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_captures == 0)
        qInstallMessageHandler(g_previous);
}

std::vector<std::string> QtMessageCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy is made under the lock, as other threads may be logging.
    return g_lines;
}

std::string QtMessageCapture::text() const
{
    std::string all;
    for (const std::string& line : lines())
        all += line + "\n";
    return all;
}

void QtMessageCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace kovrel_testing
