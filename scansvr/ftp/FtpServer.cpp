// FTP server for devices that upload scans: one login, uploads only, every path kept inside one root folder.
#include "FtpServer.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include "FtpRoot.h"
#include "FtpSession.h"

FtpServer::FtpServer(QObject* parent, const QString& rootPath, int port, const QString& userName,
                     const QString& password, bool, bool)
    : QObject(parent)
    , m_listener(new QTcpServer(this))
    , m_rootPath(rootPath)
    , m_userName(userName)
    , m_password(password)
{
    connect(m_listener, &QTcpServer::newConnection, this, &FtpServer::onNewConnection);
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
        FtpSession* session = new FtpSession(socket, FtpRoot(m_rootPath), m_userName, m_password, this);
        connect(session, &FtpSession::loggedIn, this, &FtpServer::newPeerIp);
        connect(session, &FtpSession::uploadFinished, this, &FtpServer::uploadfinnished);
        connect(session, &FtpSession::batchEnded, this, &FtpServer::uploadAllFinnished);
        connect(session, &FtpSession::closed, session, &QObject::deleteLater);
    }
}
