// The captured debug log, the short clock and the search helpers of the discovery tests.
#include "DiscoveryTestSupport.h"

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "snmpdiscovery.h"
#include "srvlocdiscovery.h"

namespace discovery_testing {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
int g_captures = 0;
QtMessageHandler g_previous = nullptr;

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

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_captures++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(collect);
    }
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_captures == 0)
        qInstallMessageHandler(g_previous);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

bool LogCapture::contains(const std::string& text) const
{
    return find(text) >= 0;
}

size_t LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

long LogCapture::find(const std::string& text, size_t from) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = from; i < g_lines.size(); ++i) {
        if (g_lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    }
    return -1;
}

bool LogCapture::inOrder(const std::vector<std::string>& texts) const
{
    size_t from = 0;
    for (const std::string& text : texts) {
        long at = find(text, from);
        if (at < 0)
            return false;
        from = static_cast<size_t>(at) + 1;
    }
    return true;
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!contains(text)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

int listenOnLoopback(int backlog, unsigned short* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

SilentListener::SilentListener()
{
    m_listen = listenOnLoopback(0, &m_port);
    m_first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = m_listen >= 0 && connect(m_first, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

SilentListener::~SilentListener()
{
    if (m_first >= 0)
        close(m_first);
    if (m_listen >= 0)
        close(m_listen);
}

ShortClock::ShortClock(long divisor, Deadlines deadlines)
    : m_divisor(divisor), m_deadlines(deadlines), m_previous(set_discovery_clock(this))
{
}

ShortClock::~ShortClock()
{
    set_discovery_clock(m_previous);
}

void startSearchApplication()
{
    static int argc = 1;
    static char name[] = "discovery-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qRegisterMetaType<QList<SNMPInfo>>("QList<SNMPInfo>");
    qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
    qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
}

QList<BonjourInfo> manyBonjourRecords(int services, int perAddress, bool oneModel)
{
    const char* const types[] = {"_pdl-datastream._tcp", "_printer._tcp", "_ipp._tcp"};
    QList<BonjourInfo> records;
    for (int i = 0; i < services; ++i) {
        const int n = i / perAddress;
        const QString model = oneModel ? QStringLiteral("RX6120DN") : QStringLiteral("RX6120DN v%1").arg(n);
        BonjourInfo b;
        b.name = QStringLiteral("Kovrel RX6120DN n%1").arg(n);
        b.type = QString::fromLatin1(types[i % 3]);
        b.hostname = QStringLiteral("h%1.local").arg(n);
        b.ipAddress = QStringLiteral("10.79.%1.%2").arg(n / 250).arg(n % 250 + 1);
        b.port = 9100;
        b.txt = {{"usb_MFG", "Kovrel"}, {"usb_MDL", model}, {"product", "(Kovrel " + model + ")"},
                 {"UUID", QStringLiteral("uuid-%1").arg(n)}};
        records.append(b);
    }
    return records;
}

}  // namespace discovery_testing
