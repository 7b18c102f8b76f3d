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
        // One host cannot take every place, nor all hosts together every descriptor.
        if (m_sessions >= ftplimits::kMaxSessions || m_sessionsPerPeer.value(peer) >= ftplimits::kMaxSessionsPerPeer) {
            turnAway(socket);
            continue;
        }
        ++m_sessions;
        ++m_sessionsPerPeer[peer];
        FtpSession* session = new FtpSession(socket, FtpRoot(m_rootPath), m_userName, m_password, this);
        connect(session, &FtpSession::loggedIn, this, &FtpServer::newPeerIp);
        connect(session, &FtpSession::uploadFinished, this, &FtpServer::uploadfinnished);
        connect(session, &FtpSession::batchEnded, this, &FtpServer::uploadAllFinnished);
        connect(session, &FtpSession::closed, this, [this, session]() { onSessionClosed(session); });
    }
}

void FtpServer::onSessionClosed(FtpSession* session)
{
    --m_sessions;
    const QString peer = session->peerIp();
    if (--m_sessionsPerPeer[peer] <= 0)
        m_sessionsPerPeer.remove(peer);
    session->deleteLater();
}
