// One FTP client's control connection: login, folders, uploads and listings inside the root.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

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
    // Ends a logged-in session that was idle longest, to make room for another host's login: the client is told so.
    void giveWay();
    // Milliseconds since the client's last command; -1 while a transfer runs, a received file is being put on disk,
    // or the session is closing (such a session never gives way).
    qint64 idleMs() const;
    // Asked when the client gives the right password for the first time: whether it may log in (else it is told
    // 421 and the session ends).
    void setLoginGate(std::function<bool()> mayLogIn) { m_mayLogIn = std::move(mayLogIn); }

signals:
    // The client sent its first USER.
    void userGiven();
    // The client logged in, from the address ip.
    void loggedIn(const QString& ip);
    // A file is on disk under its name at path (local path), and the client is told so.
    void uploadFinished(const QString& path);
    // The client that began uploads has gone; ok is false when one of them failed.
    void batchEnded(bool ok);
    // The control connection has ended; the session may be deleted.
    void closed();

private:
    using Handler = void (FtpSession::*)(const FtpCommandLine&);
    // Where the login stands: none yet (or its password failed), USER given and its PASS awaited, a wrong
    // password's answer held back (commands wait for it), logged in.
    enum class Login { None, UserGiven, Slowed, LoggedIn };
    // The login deadline: running from the connection; passed while a wrong password's answer was held back (the
    // session ends after that answer); met by the first login, after which idle time counts instead.
    enum class Deadline { Running, Passed, Met };
    // Committing: an upload's data is complete and is being put on disk under its name.
    enum class Transfer { None, Store, Committing, Listing };
    // How the data of an upload ended.
    enum class StoreEnd { Clean, Broken, Stalled };
    // The uploads of the session, which make its batch: none yet, all good so far, one failed.
    enum class Batch { None, Good, Failed };
    // How far the session has ended: open; closing (its last reply on the way); ended with files it received still
    // being put on disk; ended.
    enum class Ending { Open, Closing, FilesPending, Ended };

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
    // Whether the command's argument is no name the server takes (isFileName); the client is told so.
    bool nameRefused(const FtpCommandLine& command);
    void answerFailedLogin();
    void acceptLogin();
    void restartIdle();
    void onIdle();
    void onLoginDeadline();

    void cmdUser(const FtpCommandLine& command);
    void cmdPass(const FtpCommandLine& command);
    void cmdSyst(const FtpCommandLine& command);
    void cmdFeat(const FtpCommandLine& command);
    void cmdOpts(const FtpCommandLine& command);
    void cmdPwd(const FtpCommandLine& command);
    void cmdCwd(const FtpCommandLine& command);
    void cmdCdup(const FtpCommandLine& command);
    void cmdMkd(const FtpCommandLine& command);
    void cmdType(const FtpCommandLine& command);
    void cmdPasv(const FtpCommandLine& command);
    void cmdEpsv(const FtpCommandLine& command);
    void cmdPort(const FtpCommandLine& command);
    void cmdEprt(const FtpCommandLine& command);
    void cmdStor(const FtpCommandLine& command);
    void cmdList(const FtpCommandLine& command);
    void cmdNlst(const FtpCommandLine& command);
    void cmdSize(const FtpCommandLine& command);
    void cmdNoop(const FtpCommandLine& command);
    void cmdQuit(const FtpCommandLine& command);
    void cmdAbor(const FtpCommandLine& command);

    void startListing(const FtpCommandLine& command, bool namesOnly);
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
    void failUpload();
    bool ended() const { return m_ending == Ending::FilesPending || m_ending == Ending::Ended; }
    void onPrepared(quint64 id);
    void onCommitted(quint64 id, bool ok);
    void emitEnd();

    QTcpSocket* m_control;
    FtpRoot m_root;
    QString m_userName;
    QString m_password;
    QString m_peerIp;
    std::function<bool()> m_mayLogIn;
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
    // Started at the session's first USER.
    QElapsedTimer m_firstUser;
    // Runs from the client's last command (or the end of the last transfer).
    QElapsedTimer m_quietSince;
    QString m_pendingUser;
    Login m_login = Login::None;
    Deadline m_deadline = Deadline::Running;
    int m_loginFailures = 0;
    bool m_binary = false;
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
    Batch m_batch = Batch::None;
    Ending m_ending = Ending::Open;

    static const QHash<QString, Handler>& handlers();
};
