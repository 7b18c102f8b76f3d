// FTP server for devices that upload scans: one login, uploads only, every path kept inside one root folder.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "FtpHiddenCopies.h"
#include "FtpPlaces.h"

class QTcpServer;
class FtpSession;

class FtpServer : public QObject {
    Q_OBJECT
public:
    // Serves rootPath to the one login userName/password on port (1..65535,
    // every local address) from construction on; once listening, it removes
    // on a thread of its own the hidden copies of uploads that an earlier
    // run left in the root (FtpHiddenCopies). The two flags have no meaning
    // in this server; the receiver passes false.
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
    void onNewConnection();
    void takeNewConnections();
    // Whether a client from peer, of host, may have a session now, once room is made (evicting a session that has
    // not logged in) where the rules allow.
    bool admit(const QString& peer, const QString& host);
    // Whether the session, which gave the right password, may log in now, once room is made (a logged-in session of
    // a host that holds more giving its place up) where the rules allow.
    bool makeLoginRoom(FtpSession* session);
    void onSessionClosed(FtpSession* session);

    QTcpServer* m_listener;
    // New connections are to be taken at the next pass of the event loop.
    bool m_takeQueued = false;
    QString m_rootPath;
    QString m_userName;
    QString m_password;
    FtpPlaces m_places;
    // Removes, beside the serving, the hidden copies an earlier run of this user left in the root.
    std::unique_ptr<FtpLeftoverSweep> m_sweep;
};
