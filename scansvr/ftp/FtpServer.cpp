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
    if (port >= 1 && port <= 65535 && m_listener->listen(QHostAddress::Any, static_cast<quint16>(port)))
        m_sweep = std::make_unique<FtpLeftoverSweep>(rootPath);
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
        const QString host = FtpPlaces::hostOf(socket->peerAddress());
        if (!admit(peer, host)) {
            turnAway(socket);
            continue;
        }
        FtpSession* session = new FtpSession(socket, FtpRoot(m_rootPath), m_userName, m_password, this);
        m_places.add(session, peer, host);
        session->setLoginGate([this, session]() { return makeLoginRoom(session); });
        connect(session, &FtpSession::userGiven, this, [this, session]() { m_places.userGiven(session); });
        connect(session, &FtpSession::loggedIn, this, [this, session]() { m_places.loggedIn(session); });
        connect(session, &FtpSession::loggedIn, this, &FtpServer::newPeerIp);
        connect(session, &FtpSession::uploadFinished, this, &FtpServer::uploadfinnished);
        connect(session, &FtpSession::batchEnded, this, &FtpServer::uploadAllFinnished);
        connect(session, &FtpSession::closed, this, [this, session]() { onSessionClosed(session); });
    }
}

bool FtpServer::admit(const QString& peer, const QString& host)
{
    if (!m_places.mayConnect(peer, host))
        return false;
    if (m_places.hasRoom())
        return true;
    // Full: a newcomer (a device coming to upload holds nothing here) takes a place from a host that holds more.
    FtpSession* candidate = m_places.evictionCandidate(host);
    if (candidate == nullptr)
        return false;
    m_places.evicting(candidate);
    // The session leaves its place at once (onSessionClosed).
    candidate->evict();
    return m_places.hasRoom();
}

bool FtpServer::makeLoginRoom(FtpSession* session)
{
    if (m_places.mayLogIn(session))
        return true;
    FtpSession* giver = m_places.loginGiver(session, [](FtpSession* loggedIn) { return loggedIn->idleMs(); });
    // The session leaves its place at once (onSessionClosed): it is neither transferring nor putting a file on disk.
    if (giver != nullptr)
        giver->giveWay();
    if (m_places.mayLogIn(session))
        return true;
    m_places.loginRefused(session);
    return false;
}

void FtpServer::onSessionClosed(FtpSession* session)
{
    bool wasLoggedIn = false;
    if (!m_places.remove(session, &wasLoggedIn))
        return;
    session->deleteLater();
    if (wasLoggedIn)
        emit loggedInSessionEnded(m_places.loggedInCount());
}
