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
    while (m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        const QString peer = FtpDataChannel::plainAddress(socket->peerAddress()).toString();
        if (!admit(peer)) {
            turnAway(socket);
            continue;
        }
        FtpSession* session = new FtpSession(socket, FtpRoot(m_rootPath), m_userName, m_password, this);
        m_places.insert(session, Place{peer, false});
        ++m_sessionsPerPeer[peer];
        ++m_loginWaitsPerPeer[peer];
        m_loginWaits.append(session);
        connect(session, &FtpSession::loggedIn, this, [this, session]() { onLoggedIn(session); });
        connect(session, &FtpSession::loggedIn, this, &FtpServer::newPeerIp);
        connect(session, &FtpSession::uploadFinished, this, &FtpServer::uploadfinnished);
        connect(session, &FtpSession::batchEnded, this, &FtpServer::uploadAllFinnished);
        connect(session, &FtpSession::closed, this, [this, session]() { onSessionClosed(session); });
    }
}

bool FtpServer::admit(const QString& peer)
{
    // One host can take neither every place nor every place of those waiting for their login.
    const int ofPeer = m_sessionsPerPeer.value(peer);
    if (ofPeer >= ftplimits::kMaxSessionsPerPeer || m_loginWaitsPerPeer.value(peer) >= ftplimits::kMaxLoginWaitsPerPeer)
        return false;
    if (m_places.size() < ftplimits::kMaxSessions && m_loginWaits.size() < ftplimits::kMaxLoginWaits)
        return true;
    // Full: a host that holds nothing here (a device coming to upload) takes the place of the oldest session
    // that has not logged in; the hosts that hold those places cannot push each other out.
    if (ofPeer > 0 || m_loginWaits.isEmpty())
        return false;
    // The session leaves its place at once (onSessionClosed).
    m_loginWaits.first()->evict();
    return m_places.size() < ftplimits::kMaxSessions && m_loginWaits.size() < ftplimits::kMaxLoginWaits;
}

void FtpServer::onLoggedIn(FtpSession* session)
{
    auto it = m_places.find(session);
    if (it == m_places.end() || it->loggedIn)
        return;
    it->loggedIn = true;
    m_loginWaits.removeOne(session);
    if (--m_loginWaitsPerPeer[it->peer] <= 0)
        m_loginWaitsPerPeer.remove(it->peer);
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
        if (--m_loginWaitsPerPeer[place.peer] <= 0)
            m_loginWaitsPerPeer.remove(place.peer);
    }
    session->deleteLater();
    // The places that have not logged in are those waiting for their login.
    if (place.loggedIn)
        emit loggedInSessionEnded(static_cast<int>(m_places.size()) - m_loginWaits.size());
}
