// The data connection of one FTP session: passive (we listen) or active (we connect), only with the session's peer.
#include "FtpDataChannel.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How long a transfer waits for its data connection.
constexpr int kDataConnectTimeoutMs = 30000;

}  // namespace

FtpDataChannel::FtpDataChannel(const QHostAddress& peer, QObject* parent)
    : QObject(parent)
    , m_peer(peer)
    , m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, &FtpDataChannel::fail);
}

FtpDataChannel::~FtpDataChannel()
{
    reset();
}

bool FtpDataChannel::sameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

quint16 FtpDataChannel::listenPassive(const QHostAddress& local)
{
    reset();
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &FtpDataChannel::onIncoming);
    if (!m_listener->listen(local, 0)) {
        reset();
        return 0;
    }
    m_mode = Mode::Passive;
    return m_listener->serverPort();
}

void FtpDataChannel::setActive(const QHostAddress& address, quint16 port)
{
    reset();
    m_mode = Mode::Active;
    m_activeAddress = address;
    m_activePort = port;
}

void FtpDataChannel::onIncoming()
{
    while (m_listener != nullptr && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        // Only the control connection's peer may connect, and only once.
        if (!m_socket.isNull() || !sameHost(socket->peerAddress(), m_peer)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        m_socket = socket;
        m_listener->close();
        if (m_opening)
            becomeReady();
    }
}

void FtpDataChannel::open()
{
    m_opening = true;
    m_timeout->start(kDataConnectTimeoutMs);
    if (m_mode == Mode::Passive) {
        if (!m_socket.isNull())
            QTimer::singleShot(0, this, &FtpDataChannel::becomeReady);
        return;
    }
    if (m_mode != Mode::Active) {
        QTimer::singleShot(0, this, &FtpDataChannel::fail);
        return;
    }
    QTcpSocket* socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, &FtpDataChannel::becomeReady);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState && m_opening)
            fail();
    });
    socket->connectToHost(m_activeAddress, m_activePort);
}

void FtpDataChannel::becomeReady()
{
    if (!m_opening || m_socket.isNull())
        return;
    m_opening = false;
    m_timeout->stop();
    // The channel's own connections end here: from now on the transfer owns the events.
    disconnect(m_socket.data(), nullptr, this, nullptr);
    emit ready();
}

void FtpDataChannel::fail()
{
    if (!m_opening)
        return;
    m_opening = false;
    reset();
    emit failed();
}

void FtpDataChannel::reset()
{
    m_timeout->stop();
    m_opening = false;
    m_mode = Mode::None;
    if (m_listener != nullptr) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    if (!m_socket.isNull()) {
        QTcpSocket* socket = m_socket.data();
        m_socket.clear();
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}
