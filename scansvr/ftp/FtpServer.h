// FTP server for devices that upload scans: one login, uploads only, every path kept inside one root folder.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class FtpSession;

class FtpServer : public QObject {
    Q_OBJECT
public:
    // Serves rootPath to the one login userName/password on port (1..65535,
    // every local address) from construction on. The two flags have no
    // meaning in this server; the receiver passes false.
    FtpServer(QObject* parent, const QString& rootPath, int port, const QString& userName, const QString& password,
              bool, bool);
    // Ends every session: an upload still running counts as failed.
    ~FtpServer() override;

    // Whether the server accepts connections on its port.
    bool isListening() const;
    // This computer's IPv4 address on the local network (the loopback address when it has none).
    static QString lanIp();

signals:
    // A client logged in from the address.
    void newPeerIp(const QString& ip);
    // A file was stored completely; its full path.
    void uploadfinnished(const QString& path);
    // A client that uploaded has ended its control connection; false when one of its uploads failed.
    void uploadAllFinnished(bool ok);
    // A logged-in client's session ended; how many logged-in sessions are still open.
    void loggedInSessionEnded(int loggedInLeft);

private:
    // A session's place: its client's address, the host it counts for (hostOf), whether it has logged in, and
    // whether its host had a session made to give its place up shortly before.
    struct Place {
        QString peer;
        QString host;
        bool loggedIn = false;
        bool cameBack = false;
    };

    void onNewConnection();
    void takeNewConnections();
    // Whether a client from peer, of host, may have a session now, once room is made (evicting a session that has
    // not logged in) where the rules allow.
    bool admit(const QString& peer, const QString& host);
    bool hasRoom() const;
    // The session that has not logged in to make room for a newcomer whose host holds newcomerWaits such
    // sessions; null when none may go.
    FtpSession* evictionCandidate(int newcomerWaits) const;
    void rememberEviction(const QString& host);
    bool evictedLately(const QString& host) const;
    void onLoggedIn(FtpSession* session);
    void onSessionClosed(FtpSession* session);

    QTcpServer* m_listener;
    // New connections are to be taken at the next pass of the event loop.
    bool m_takeQueued = false;
    QString m_rootPath;
    QString m_userName;
    QString m_password;
    // Sessions running, and of them those that have not logged in, by address and oldest first.
    QHash<FtpSession*, Place> m_places;
    QHash<QString, int> m_sessionsPerPeer;
    QHash<QString, int> m_loginWaitsPerHost;
    QList<FtpSession*> m_loginWaits;
    // Hosts whose sessions were made to give their places up, and when (on m_clock, in milliseconds).
    QHash<QString, qint64> m_evictedHosts;
    QElapsedTimer m_clock;
};
