// The SLP search: local addresses, one request and the replies per address, reply parsing.
#include "srvlocdiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSet>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "address_check.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"
#include "common/SlpRequest.h"

namespace {

// Searches for printers with SLP requests and turns the replies into records. For each local
// address in turn, handleSrvlocRequest sends one request from a socket bound to it and appends
// every usable reply as a line to a shared text. sendSrvlocRequests removes repeated lines, and
// parsePrinterInfo splits the rest into attributes and merges some records by MAC address.
// Clearing isRunning ends the receive loop and discards what was gathered so far.
constexpr int kReceiveTimeoutMs = 500;
// Counts silent waits only: with 500 ms each, an address that gets no reply is left after about 5
// seconds.
constexpr int kTimeoutsPerAddress = 10;
constexpr std::chrono::milliseconds kResendPause(500);
constexpr unsigned short kSlpPort = 427;
// A datagram longer than this is cut off by recvfrom and the remainder is lost.
constexpr size_t kDatagramSize = 1024;
// Must stay above kReplyTextOffset, because the text length is computed as n minus that offset:
// the shortest accepted reply leaves 80 bytes.
constexpr ssize_t kShortestReply = 100;
constexpr int kReplyTextOffset = 20;

// Closes the socket on every way out.
struct Socket {
    explicit Socket(int d) : fd(d) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    // Copying is disabled because two owners would close the same descriptor twice, perhaps after
    // its number had been reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

// Reads errno when it is called, so it must directly follow the failed system call. The caller's
// Socket is closed only after the message is logged.
int failure(int code, const char* what)
{
    DLOG << what << errno;
    return code;
}

}  // namespace

SrvlocDiscovery::SrvlocDiscovery() = default;

SrvlocDiscovery::~SrvlocDiscovery()
{
    // Called in this destructor because the search works on members of this class, which no longer
    // exist when the base class is destroyed.
    finish();
}

void SrvlocDiscovery::executeSearch()
{
    const QString text = sendSrvlocRequests(kReceiveTimeoutMs);
    // Empty text means no local address, no usable reply or a stopped search; the previous result
    // then stays and no signal is sent.
    if (!text.isEmpty()) {
        lastResult.clear();
        lastResult = parsePrinterInfo(text);
        emit completionSignal(lastResult);
        for (const SrvlocInfo& info : lastResult) {
            DLOG << "hostname:" << info.hostname;
            DLOG << "keyValueMap:" << info.keyValueMap;
            DLOG << "ipAddress:" << info.ipAddress;
            DLOG << "SrvlocDiscovery---------------------------------";
        }
    }
    isRunning.store(false);
}

QList<NetworkInterface> SrvlocDiscovery::getLocalNetworkInterfaces()
{
    QList<NetworkInterface> found;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr)
        return found;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface that has no address, with a null pointer here.
        if (entry->ifa_addr == nullptr)
            continue;
        char text[INET6_ADDRSTRLEN] = {0};
        if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) == nullptr || strncmp(text, "::1", 3) == 0)
                continue;
            // The interface name is kept with the address because the IPv6 request needs it to
            // look up the interface index.
            found.append({QString::fromLatin1(text), 6, QString::fromLocal8Bit(entry->ifa_name)});
        } else if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) == nullptr || strcmp(text, "127.0.0.1") == 0)
                continue;
            found.append({QString::fromLatin1(text), 4, QString::fromLocal8Bit(entry->ifa_name)});
        } else {
            continue;
        }
        DLOG << "getLocalNetworkInterfaces = " << text;
    }
    freeifaddrs(list);
    return found;
}

QString SrvlocDiscovery::sendSrvlocRequests(int timeoutMs)
{
    const QList<NetworkInterface> locals = getLocalNetworkInterfaces();
    if (locals.isEmpty())
        return QString();
    QString replies;
    for (const NetworkInterface& iface : locals) {
        // Replies accumulate over all addresses, and an error on one is only logged, so the
        // remaining interfaces are still searched.
        const int result = handleSrvlocRequest(iface, timeoutMs, replies);
        if (result != 0) {
            DLOG << "handleSrvlocRequest failed: " << iface.ipAddress;
            DLOG << "errorCode: " << result;
        }
        if (!isRunning.load())
            return QString();
    }
    const QStringList lines = replies.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList distinct;
    // The set answers whether a line was seen, while the list keeps the order of arrival, which
    // the merging in parsePrinterInfo depends on.
    QSet<QString> seen;
    for (const QString& line : lines) {
        if (!seen.contains(line)) {
            seen.insert(line);
            distinct.append(line);
        }
    }
    return distinct.join(QLatin1Char('\n'));
}

// Returns 0 once the receive phase has run, even if nothing came in or receiving failed. Negative
// codes name the setup step: -1 IP version or IPv4 socket, -2 IPv6 socket or interface index, -3
// broadcast option, -4 bind, -5 and -6 the send and receive time-outs.
int SrvlocDiscovery::handleSrvlocRequest(const NetworkInterface& iface, int timeoutMs, QString& replies)
{
    const std::vector<unsigned char>& request = slpAttributeRequest();
    // Zeroing leaves the local port at 0, so bind picks a free one, and replies sent back to the
    // request's source arrive there.
    sockaddr_storage local{};
    sockaddr_storage destination{};
    socklen_t length = 0;
    int family = 0;
    if (iface.ipVersion == 4) {
        family = AF_INET;
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* d = reinterpret_cast<sockaddr_in*>(&destination);
        l->sin_family = d->sin_family = AF_INET;
        inet_pton(AF_INET, iface.ipAddress.toLatin1().constData(), &l->sin_addr);
        inet_pton(AF_INET, "255.255.255.255", &d->sin_addr);
        d->sin_port = htons(kSlpPort);
        length = sizeof(sockaddr_in);
    } else if (iface.ipVersion == 6) {
        family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return family == AF_INET ? failure(-1, "创建IPv4 socket失败; error:") : failure(-2, "创建socket失败 v6\n;error:");
    if (family == AF_INET6) {
        // A link-local address is ambiguous without its interface, so the index goes into the
        // scope of both the source and the multicast destination.
        const unsigned index = if_nametoindex(iface.interfaceName.toLocal8Bit().constData());
        if (index == 0)
            return failure(-2, "获取接口索引失败 v6\n;error:");
        auto* l = reinterpret_cast<sockaddr_in6*>(&local);
        auto* d = reinterpret_cast<sockaddr_in6*>(&destination);
        l->sin6_family = d->sin6_family = AF_INET6;
        inet_pton(AF_INET6, iface.ipAddress.toLatin1().constData(), &l->sin6_addr);
        l->sin6_scope_id = index;
        inet_pton(AF_INET6, "ff02::116", &d->sin6_addr);
        d->sin6_port = htons(kSlpPort);
        d->sin6_scope_id = index;
    }
    const int on = 1;
    // Without this option the system refuses to send to the IPv4 broadcast address.
    if (setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return failure(-3, "设置setsockopt失败; error:");
    if (bind(socket.fd, reinterpret_cast<sockaddr*>(&local), length) != 0)
        return failure(-4, "bind失败; error:");
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (sendto(socket.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&destination), length) >=
            0)
            break;
        DLOG << "发送失败; error:" << errno;
        discovery_sleep(kResendPause);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        discovery_clock().real(std::chrono::milliseconds(timeoutMs)));
    struct timeval tv;
    // The microsecond part must stay below one million, hence the split: a wait of 1500 ms becomes
    // 1 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    if (setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return failure(-5, "设置发送超时时间失败; error:");
    if (setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return failure(-6, "设置接收超时时间失败; error:");

    // The receive phase lasts at most the time of all its time-outs and one
    // more, however many datagrams keep arriving.
    const auto limit = discovery_deadline(std::chrono::milliseconds(timeoutMs) * (kTimeoutsPerAddress + 1));
    int timeoutsLeft = kTimeoutsPerAddress;
    // A stop is noticed between receives, so it can take one receive time-out to have effect.
    while (isRunning.load() && timeoutsLeft > 0) {
        if (std::chrono::steady_clock::now() >= limit) {
            DLOG << "receive phase ended at its time limit";
            break;
        }
        unsigned char datagram[kDatagramSize];
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = recvfrom(socket.fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender),
                                   &senderLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Only a wait without data uses up an attempt; datagrams, including ones too short
                // to use, leave the count alone, which is why the overall limit is needed.
                --timeoutsLeft;
                DLOG << "recvfrom 超时，重试剩余次数：" << timeoutsLeft;
                continue;
            }
            DLOG << "recvfrom 失败; error:" << errno;
            break;
        }
        if (n == 0) {
            DLOG << "recvfrom 未收到数据";
            break;
        }
        if (n < kShortestReply) {
            DLOG << "recvfrom 收到数据包，但长度不足，继续接收";
            continue;
        }
        DLOG << "接收完成 = " << n;
        const char* start = reinterpret_cast<const char*>(datagram) + kReplyTextOffset;
        const size_t available = static_cast<size_t>(n - kReplyTextOffset);
        // The datagram need not contain a NUL, so the search for one is bounded by the bytes
        // received. Text after the first NUL is ignored.
        QString reply = QString::fromUtf8(start, static_cast<int>(strnlen(start, available)));
        // IPv6 replies get the sender's address as one more attribute, written with a leading ",("
        // so that the parser's split at "),(" separates it. An address the reply doesn't mention
        // is added as src-ip-addr; one it does mention is added as xx-ip-addr with "+" and the
        // interface name. IPv4 replies stay unchanged.
        if (family == AF_INET6) {
            const auto* from = reinterpret_cast<const sockaddr_in6*>(&sender);
            char text[INET6_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET6, &from->sin6_addr, text, sizeof text);
            const QString senderText = QString::fromLatin1(text);
            DLOG << "ip6 = " << senderText;
            DLOG << "interfaceIndex = " << from->sin6_scope_id;
            DLOG << "interfaceName = " << iface.interfaceName;
            if (!reply.contains(senderText, Qt::CaseInsensitive))
                reply += QStringLiteral(",(src-ip-addr=[%1])").arg(senderText);
            else
                reply += QStringLiteral(",(xx-ip-addr=[%1+%2])").arg(senderText, iface.interfaceName);
        }
        DLOG << "handleSrvlocRequest:" << reply;
        // The line feed marks the end of one reply for both the duplicate filter and the parser.
        replies += reply + QLatin1Char('\n');
    }
    return 0;
}

QList<SrvlocInfo> SrvlocDiscovery::parsePrinterInfo(const QString& text)
{
    QList<SrvlocInfo> result;
    QSet<QString> seenMacs;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        SrvlocInfo record;
        QMap<QString, QString> attributes;
        // "(printer-name=X1),(x-ip-addr=A)" splits into "(printer-name=X1" and "x-ip-addr=A)"; the
        // parentheses left over are removed next.
        for (QString part : line.split(QStringLiteral("),("))) {
            // "\2C" is SLP's escape for a comma. It is decoded only after the split, so a decoded
            // comma cannot be taken for a separator.
            part.remove(QLatin1Char('(')).remove(QLatin1Char(')')).replace(QLatin1String("\\2C"), QLatin1String(","));
            const QStringList pieces = part.split(QLatin1Char('='));
            // A part with no equals sign, or more than one, is ignored; a repeated attribute keeps
            // its last value.
            if (pieces.size() == 2)
                attributes.insert(pieces[0], pieces[1]);
        }
        if (attributes.contains(QStringLiteral("printer-name")))
            record.hostname = attributes.value(QStringLiteral("printer-name"));
        if (attributes.contains(QStringLiteral("ieee-1284-device-id"))) {
            for (const QString& item : attributes.value(QStringLiteral("ieee-1284-device-id")).split(QLatin1Char(';'))) {
                const QStringList pieces = item.split(QLatin1Char(':'));
                if (pieces.size() == 2)
                    record.keyValueMap.insert(pieces[0], pieces[1]);
            }
        }
        // x-ip-addr decides whether the record gets an address at all, but the sender's address
        // added on receipt takes precedence over it. The first key present wins, even if its value
        // is empty.
        if (attributes.contains(QStringLiteral("x-ip-addr"))) {
            for (const char* key : {"src-ip-addr", "xx-ip-addr", "x-ip-addr"}) {
                if (attributes.contains(QLatin1String(key))) {
                    record.ipAddress = attributes.value(QLatin1String(key));
                    break;
                }
            }
        }
        // The address becomes the host of the queue's device URI: a reply may
        // name a literal address only, never a host name, port or path.
        if (!record.ipAddress.isEmpty() && !is_literal_uri_host(record.ipAddress.toStdString())) {
            DLOG << "SLP reply dropped, its address is no IP address:" << record.ipAddress;
            continue;
        }
        if (attributes.contains(QStringLiteral("x-mac-addr")))
            record.macAddress = attributes.value(QStringLiteral("x-mac-addr"));
        // Only a MAC address written with "::" takes part in merging. Records with another
        // spelling, or with none, are all kept.
        if (!record.macAddress.isEmpty() && record.macAddress.contains(QLatin1String("::")) &&
            seenMacs.contains(record.macAddress)) {
            for (SrvlocInfo& stored : result) {
                // A "+" marks an address from xx-ip-addr, which gives way to a later one:
                // "[fe80::1+eth0]" is replaced by the address of the next reply with that MAC. A
                // stored address without "+" stays.
                if (stored.macAddress == record.macAddress && stored.ipAddress.contains(QLatin1Char('+'))) {
                    if (!record.ipAddress.isEmpty()) {
                        DLOG << "MAC地址已存在:" << record.macAddress << ", 已存储的IP地址:" << stored.ipAddress;
                        stored.ipAddress = record.ipAddress;
                    }
                    break;
                }
            }
            // The repeated record itself is dropped whether or not it supplied an address; its
            // name and device id items are not merged.
            continue;
        }
        // An empty MAC address may enter the set too, but the test above excludes empty ones, so
        // such records never count as repeats.
        seenMacs.insert(record.macAddress);
        result.append(record);
    }
    return result;
}
