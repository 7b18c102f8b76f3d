// One FTP client's control connection: login, folders, uploads and listings inside the root.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include "FtpCommand.h"
#include "FtpRoot.h"

class FtpDataChannel;
class FtpFileSync;
class FtpIncomingFile;
class QSocketNotifier;
class QTcpSocket;
class QTimer;

class FtpSession : public QObject {
    Q_OBJECT
public:
    // Takes over the control socket; only userName with password may log in.
    FtpSession(QTcpSocket* control, const FtpRoot& root, const QString& userName, const QString& password,
               QObject* parent);
    ~FtpSession() override;

    // The client's address as text (IPv4-mapped addresses as IPv4).
    const QString& peerIp() const { return m_peerIp; }
    // Ends the session at once: a running upload fails, the batch ends.
    void terminate();
    // Ends a session that has not logged in, to make room: the client is told so.
    void evict();
    // Whether the client sent its first USER less than ms milliseconds ago.
    bool userSentWithin(qint64 ms) const { return m_firstUser.isValid() && !m_firstUser.hasExpired(ms); }

signals:
    // The client logged in, from the address ip.
    void loggedIn(const QString& ip);
    // A file is on disk under its name at path (local path), and the client is told so.
    void uploadFinished(const QString& path);
    // The client that began uploads has gone; ok is false when one of them failed.
    void batchEnded(bool ok);
    // The control connection has ended; the session may be deleted.
    void closed();

private:
    using Handler = void (FtpSession::*)(const QString&);
    // Committing: an upload's data is complete and is being put on disk under its name.
    enum class Transfer { None, Store, Committing, Listing };
    // How the data of an upload ended.
    enum class StoreEnd { Clean, Broken, Stalled };

    void onControlReadyRead();
    void processLines();
    void handleLine(const QByteArray& line);
    void reply(int code, const QString& text);
    void replyPassive(int code, const QString& text);
    void onPassiveReplyDue();
    void replyLines(int code, const QStringList& lines);
    void closeControl();
    void endSession();
    bool needLogin();
    // Whether the command's argument is no name text (isNameText); the client is told so.
    bool nameRefused();
    void restartIdle();
    void onIdle();
    void onLoginDeadline();

    void cmdUser(const QString& arg);
    void cmdPass(const QString& arg);
    void cmdSyst(const QString& arg);
    void cmdFeat(const QString& arg);
    void cmdOpts(const QString& arg);
    void cmdPwd(const QString& arg);
    void cmdCwd(const QString& arg);
    void cmdCdup(const QString& arg);
    void cmdMkd(const QString& arg);
    void cmdType(const QString& arg);
    void cmdPasv(const QString& arg);
    void cmdEpsv(const QString& arg);
    void cmdPort(const QString& arg);
    void cmdEprt(const QString& arg);
    void cmdStor(const QString& arg);
    void cmdList(const QString& arg);
    void cmdNlst(const QString& arg);
    void cmdSize(const QString& arg);
    void cmdNoop(const QString& arg);
    void cmdQuit(const QString& arg);
    void cmdAbor(const QString& arg);

    void startListing(const QString& arg, bool namesOnly);
    // The listing of the folder or plain file at the virtual path; false when there is neither (or a link).
    bool listingOf(const QString& target, bool namesOnly, QByteArray* listing) const;
    void onDataReady();
    void onDataFailed();
    void onDataStalled();
    void onStoreReadable();
    void onStoreDataEnded();
    void finishStore(StoreEnd end);
    void finishListing(bool ok);
    // Ends the running transfer on the client's ABOR: an upload fails.
    void abortTransfer();
    void endTransfer();
    void closeDataConnection();
    bool controlPeerGone() const;
    void dropFile();
    void onPrepared(quint64 id);
    void onCommitted(quint64 id, bool ok);
    void emitEnd();

    QTcpSocket* m_control;
    FtpRoot m_root;
    QString m_userName;
    QString m_password;
    QString m_peerIp;
    FtpDataChannel* m_data;
    QTimer* m_idle;
    QTimer* m_loginDeadline;
    QTimer* m_dataIdle;
    QTimer* m_linger;
    // The reply to PASV or EPSV while it is held back, and the timer that lets it go.
    QByteArray m_pacedReply;
    int m_paceFd = -1;
    QSocketNotifier* m_paceNotifier = nullptr;

    FtpLineBuffer m_input;
    // Whether the argument of the command being handled is name text.
    bool m_argIsText = true;
    // Runs from the session's first USER on.
    QElapsedTimer m_firstUser;
    QString m_pendingUser;
    bool m_userGiven = false;
    bool m_loggedIn = false;
    // The client has logged in once: the login deadline no longer holds, idle time does.
    bool m_authenticated = false;
    bool m_binary = false;
    bool m_loginDelayed = false;
    // The login deadline passed while a wrong password's answer was being slowed.
    bool m_loginExpired = false;
    int m_loginFailures = 0;
    QString m_cwd = QStringLiteral("/");

    Transfer m_transfer = Transfer::None;
    int m_dataFd = -1;
    QSocketNotifier* m_dataNotifier = nullptr;
    QTcpSocket* m_listSocket = nullptr;
    FtpIncomingFile* m_file = nullptr;
    QString m_filePath;
    // Bytes of the running upload written to the file, and how many of them were handed on to be written to disk.
    qint64 m_written = 0;
    qint64 m_writtenOut = 0;
    FtpFileSync* m_sync = nullptr;
    bool m_writeFailed = false;
    QByteArray m_listing;

    // A transfer was ended by ABOR, which is yet to be answered.
    bool m_aborted = false;
    bool m_uploadBegun = false;
    bool m_uploadFailed = false;
    bool m_ended = false;
    bool m_closing = false;
    // The session has ended but files it received are still being put on disk.
    bool m_endPending = false;

    static const QHash<QString, Handler>& handlers();
};
