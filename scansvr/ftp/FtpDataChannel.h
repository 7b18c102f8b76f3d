// The data connection of one FTP session: passive (we listen) or active (we connect), only with the session's peer.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;
class QTimer;

class FtpDataChannel : public QObject {
    Q_OBJECT
public:
    // peer: the control connection's peer; no other host may take part.
    FtpDataChannel(const QHostAddress& peer, QObject* parent);
    ~FtpDataChannel() override;

    // Passive mode: listens on the local address with a port the system
    // chooses; the port, or 0 when it cannot listen.
    quint16 listenPassive(const QHostAddress& local);
    // Active mode: the connection will go to the address and port.
    void setActive(const QHostAddress& address, quint16 port);
    // Whether a mode was chosen since the last transfer.
    bool isPrepared() const { return m_mode != Mode::None; }

    // Opens the connection: emits ready() once it stands, failed() when it
    // cannot be had in time.
    void open();
    // Once ready: the connection's socket descriptor (non-blocking, not yet
    // read from: its end, clean or by a reset, is still there to be seen),
    // which the caller then owns; -1 before.
    int takeDescriptor();
    // Closes everything; the next transfer needs a new mode.
    void reset();

    // Whether two addresses name the same host (IPv4-mapped IPv6 counts as IPv4).
    static bool sameHost(const QHostAddress& a, const QHostAddress& b);
    // The address with an IPv4-mapped IPv6 address as plain IPv4.
    static QHostAddress plainAddress(const QHostAddress& address);

signals:
    void ready();
    void failed();

private:
    class PassiveListener;
    enum class Mode { None, Passive, Active };

    void onIncoming(int fd);
    void onActiveConnected();
    void becomeReady();
    void fail();
    void closeDescriptor();

    QHostAddress m_peer;
    Mode m_mode = Mode::None;
    bool m_opening = false;
    PassiveListener* m_listener = nullptr;
    QPointer<QTcpSocket> m_connecting;
    int m_fd = -1;
    QHostAddress m_activeAddress;
    quint16 m_activePort = 0;
    QTimer* m_timeout = nullptr;
};
