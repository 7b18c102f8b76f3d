// FTP server for devices that upload scans: one login, uploads only, every path kept inside one root folder.
#include "FtpServer.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "FtpDataChannel.h"
#include "FtpLimits.h"
#include "FtpRoot.h"
#include "FtpSession.h"

namespace {

// After a failed accept (no descriptor left, say) the server listens again this much later.
constexpr int kAcceptRetryMs = 200;
// Hosts whose sessions were made to give their places up are remembered for as long as a session may wait for its
// login, and at most this many of them.
constexpr int kMaxEvictedHosts = 1024;

// The host a client's address counts for: the IPv4 address, or the IPv6 /64 that holds it (the block one host may
// have); a link-local IPv6 address, whose /64 every host of the link shares, counts for itself.
QString hostOf(const QHostAddress& address)
{
    const QHostAddress plain = FtpDataChannel::plainAddress(address);
    if (plain.protocol() != QAbstractSocket::IPv6Protocol || plain.isLinkLocal())
        return plain.toString();
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + "/64";
}

// Tells a client that finds no room so and closes its connection.
void turnAway(QTcpSocket* socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write("421 Too many connections; try again later.\r\n");
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(ftplimits::inMs(ftplimits::kCloseLingerSeconds), socket, &QTcpSocket::abort);
}

}  // namespace

FtpServer::FtpServer(QObject* parent, const QString& rootPath, int port, const QString& userName,
                     const QString& password, bool, bool)
    : QObject(parent)
    , m_listener(new QTcpServer(this))
    , m_rootPath(rootPath)
    , m_userName(userName)
    , m_password(password)
{
    m_clock.start();
    connect(m_listener, &QTcpServer::newConnection, this, &FtpServer::onNewConnection);
    // A failed accept stops the listener; it takes up its work again shortly.
    connect(m_listener, &QTcpServer::acceptError, this,
            [this]() { QTimer::singleShot(kAcceptRetryMs, m_listener, &QTcpServer::resumeAccepting); });
    if (port >= 1 && port <= 65535)
        m_listener->listen(QHostAddress::Any, static_cast<quint16>(port));
}

FtpServer::~FtpServer()
{
    m_listener->close();
    for (FtpSession* session : findChildren<FtpSession*>(QString(), Qt::FindDirectChildrenOnly))
        session->terminate();
}

bool FtpServer::isListening() const
{
    return m_listener->isListening();
}

QString FtpServer::lanIp()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void FtpServer::onNewConnection()
{
    // Connections are taken once a pass of the event loop, as many as the
    // listener holds (it stops accepting at its maxPendingConnections): a
    // host that connects again as fast as its sessions are ended or turned
    // away never keeps the thread accepting, and the sessions already here
    // are served between the passes.
    if (m_takeQueued)
        return;
    m_takeQueued = true;
    QMetaObject::invokeMethod(this, &FtpServer::takeNewConnections, Qt::QueuedConnection);
}

void FtpServer::takeNewConnections()
{
    m_takeQueued = false;
    while (m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        const QString peer = FtpDataChannel::plainAddress(socket->peerAddress()).toString();
        const QString host = hostOf(socket->peerAddress());
        if (!admit(peer, host)) {
            turnAway(socket);
            continue;
        }
        FtpSession* session = new FtpSession(socket, FtpRoot(m_rootPath), m_userName, m_password, this);
        m_places.insert(session, Place{peer, host, false, evictedLately(host)});
        ++m_sessionsPerPeer[peer];
        ++m_loginWaitsPerHost[host];
        m_loginWaits.append(session);
        connect(session, &FtpSession::loggedIn, this, [this, session]() { onLoggedIn(session); });
        connect(session, &FtpSession::loggedIn, this, &FtpServer::newPeerIp);
        connect(session, &FtpSession::uploadFinished, this, &FtpServer::uploadfinnished);
        connect(session, &FtpSession::batchEnded, this, &FtpServer::uploadAllFinnished);
        connect(session, &FtpSession::closed, this, [this, session]() { onSessionClosed(session); });
    }
}

bool FtpServer::hasRoom() const
{
    return m_places.size() < ftplimits::kMaxSessions && m_loginWaits.size() < ftplimits::kMaxLoginWaits;
}

bool FtpServer::admit(const QString& peer, const QString& host)
{
    // One host can take neither every place nor every place of those waiting for their login.
    const int waits = m_loginWaitsPerHost.value(host);
    if (m_sessionsPerPeer.value(peer) >= ftplimits::kMaxSessionsPerPeer || waits >= ftplimits::kMaxLoginWaitsPerHost)
        return false;
    if (hasRoom())
        return true;
    // Full: a newcomer (a device coming to upload holds nothing here) takes a place from a host that holds more.
    FtpSession* candidate = evictionCandidate(waits);
    if (candidate == nullptr)
        return false;
    rememberEviction(m_places.value(candidate).host);
    // The session leaves its place at once (onSessionClosed).
    candidate->evict();
    return hasRoom();
}

FtpSession* FtpServer::evictionCandidate(int newcomerWaits) const
{
    // Of the host that holds the most sessions waiting for their login, and more than the newcomer's: never one
    // that has just sent USER (a device logging in); first one whose host came back after it lost a place (a host
    // that wants the places), then the oldest. Many addresses thus buy a host no more than one place each, and a
    // device that logs in at once keeps its place while they churn.
    const qint64 graceMs = ftplimits::inMs(ftplimits::kLoginGraceSeconds);
    FtpSession* chosen = nullptr;
    int chosenWaits = newcomerWaits;
    bool chosenCameBack = false;
    for (FtpSession* session : m_loginWaits) {
        if (session->userSentWithin(graceMs))
            continue;
        const Place place = m_places.value(session);
        const int waits = m_loginWaitsPerHost.value(place.host);
        if (waits > chosenWaits || (chosen != nullptr && waits == chosenWaits && place.cameBack && !chosenCameBack)) {
            chosen = session;
            chosenWaits = waits;
            chosenCameBack = place.cameBack;
        }
    }
    return chosen;
}

void FtpServer::rememberEviction(const QString& host)
{
    const qint64 now = m_clock.elapsed();
    m_evictedHosts.insert(host, now);
    if (m_evictedHosts.size() <= kMaxEvictedHosts)
        return;
    for (auto it = m_evictedHosts.begin(); it != m_evictedHosts.end();) {
        if (now - it.value() > ftplimits::inMs(ftplimits::kLoginSeconds))
            it = m_evictedHosts.erase(it);
        else
            ++it;
    }
    // Still too many: a host with that many blocks is remembered no longer than the others.
    if (m_evictedHosts.size() > kMaxEvictedHosts)
        m_evictedHosts.clear();
}

bool FtpServer::evictedLately(const QString& host) const
{
    const auto it = m_evictedHosts.constFind(host);
    return it != m_evictedHosts.constEnd() && m_clock.elapsed() - it.value() <= ftplimits::inMs(ftplimits::kLoginSeconds);
}

void FtpServer::onLoggedIn(FtpSession* session)
{
    auto it = m_places.find(session);
    if (it == m_places.end() || it->loggedIn)
        return;
    it->loggedIn = true;
    m_loginWaits.removeOne(session);
    if (--m_loginWaitsPerHost[it->host] <= 0)
        m_loginWaitsPerHost.remove(it->host);
}

void FtpServer::onSessionClosed(FtpSession* session)
{
    const auto it = m_places.find(session);
    if (it == m_places.end())
        return;
    const Place place = it.value();
    m_places.erase(it);
    if (--m_sessionsPerPeer[place.peer] <= 0)
        m_sessionsPerPeer.remove(place.peer);
    if (!place.loggedIn) {
        m_loginWaits.removeOne(session);
        if (--m_loginWaitsPerHost[place.host] <= 0)
            m_loginWaitsPerHost.remove(place.host);
    }
    session->deleteLater();
    // The places that have not logged in are those waiting for their login.
    if (place.loggedIn)
        emit loggedInSessionEnded(static_cast<int>(m_places.size()) - m_loginWaits.size());
}
