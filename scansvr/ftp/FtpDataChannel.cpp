// The data connection of one FTP session: passive (we listen) or active (we connect), only with the session's peer.
#include "FtpDataChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "FtpLimits.h"

// Hands out accepted connections as bare descriptors: nothing reads from them
// before the transfer does, so a connection's end is seen by the transfer as
// it came (a clean end or a reset), which a socket object would blur.
class FtpDataChannel::PassiveListener : public QTcpServer {
public:
    explicit PassiveListener(FtpDataChannel* channel)
        : QTcpServer(channel)
        , m_channel(channel)
    {
    }

protected:
    void incomingConnection(qintptr fd) override { m_channel->onIncoming(static_cast<int>(fd)); }

private:
    FtpDataChannel* m_channel;
};

namespace {

QHostAddress peerOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool makeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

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

QHostAddress FtpDataChannel::plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

quint16 FtpDataChannel::listenPassive(const QHostAddress& local)
{
    reset();
    m_listener = new PassiveListener(this);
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

void FtpDataChannel::onIncoming(int fd)
{
    // Only the control connection's peer may connect, and only once.
    if (m_fd >= 0 || !sameHost(peerOf(fd), m_peer) || !makeNonBlocking(fd)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_listener->close();
    if (m_opening)
        becomeReady();
}

void FtpDataChannel::open()
{
    m_opening = true;
    m_timeout->start(ftplimits::inMs(ftplimits::kDataConnectSeconds));
    if (m_mode == Mode::Passive) {
        if (m_fd >= 0)
            QTimer::singleShot(0, this, &FtpDataChannel::becomeReady);
        return;
    }
    if (m_mode != Mode::Active) {
        QTimer::singleShot(0, this, &FtpDataChannel::fail);
        return;
    }
    QTcpSocket* socket = new QTcpSocket(this);
    m_connecting = socket;
    connect(socket, &QTcpSocket::connected, this, &FtpDataChannel::onActiveConnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_connecting.data() && socket->state() != QAbstractSocket::ConnectedState && m_opening)
            fail();
    });
    socket->connectToHost(m_activeAddress, m_activePort);
}

void FtpDataChannel::onActiveConnected()
{
    QTcpSocket* socket = m_connecting.data();
    if (socket == nullptr)
        return;
    // The connection is taken over as a bare descriptor the moment it
    // stands, before the socket object has read anything from it.
    m_fd = fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_connecting.clear();
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    if (m_fd < 0) {
        fail();
        return;
    }
    becomeReady();
}

void FtpDataChannel::becomeReady()
{
    if (!m_opening || m_fd < 0)
        return;
    m_opening = false;
    m_timeout->stop();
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

int FtpDataChannel::takeDescriptor()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FtpDataChannel::closeDescriptor()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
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
    if (!m_connecting.isNull()) {
        QTcpSocket* socket = m_connecting.data();
        m_connecting.clear();
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    closeDescriptor();
}
