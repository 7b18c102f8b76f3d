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

// Supplies the discovery tests with loopback sockets, a faster clock and generated mDNS records.
// SilentListener opens its port through listenOnLoopback and then occupies the queue with its own
// connection. ShortClock installs itself when built and puts the previous clock back when
// destroyed, so nested clocks must end in reverse order. startSearchApplication registers the
// record lists that queued signals carry, so it has to run before a search delivers results.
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
    // The bind used port 0, so the kernel chose the port; it is read back here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

SilentListener::SilentListener()
{
    // With a backlog of 0 Linux still queues one finished connection, the one m_first makes below.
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
    // QCoreApplication keeps references to argc and argv, so they must outlive this function.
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
        // Consecutive services share an address: with perAddress 3, services 6 to 8 all get n = 2.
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
