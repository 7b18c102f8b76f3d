// One FTP client's control connection: login, folders, uploads and listings inside the root.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "FtpRoot.h"

class FtpDataChannel;
class QSaveFile;
class QTcpSocket;

class FtpSession : public QObject {
    Q_OBJECT
public:
    // Takes over the control socket; only userName with password may log in.
    FtpSession(QTcpSocket* control, const FtpRoot& root, const QString& userName, const QString& password,
               QObject* parent);
    ~FtpSession() override;

    // Ends the session at once: a running upload fails, the batch ends.
    void terminate();

signals:
    // The client logged in, from the address ip.
    void loggedIn(const QString& ip);
    // A file was stored completely at path (local path).
    void uploadFinished(const QString& path);
    // The client that began uploads has gone; ok is false when one of them failed.
    void batchEnded(bool ok);
    // The control connection has ended; the session may be deleted.
    void closed();

private:
    using Handler = void (FtpSession::*)(const QString&);
    enum class Transfer { None, Store, Listing };

    void onControlReadyRead();
    void processLines();
    void handleLine(const QByteArray& line);
    void reply(int code, const QString& text);
    void replyLines(int code, const QStringList& lines);
    void closeControl();
    void endSession();
    bool needLogin();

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

    void startListing(const QString& arg, bool namesOnly);
    void onDataReady();
    void onDataFailed();
    void onStoreData();
    void storeBlock(qint64 size);
    void onStoreDataEnded();
    void finishStore(bool dataOk);
    void finishListing(bool ok);
    void endTransfer();
    bool controlPeerGone() const;

    QTcpSocket* m_control;
    FtpRoot m_root;
    QString m_userName;
    QString m_password;
    QString m_peerIp;
    FtpDataChannel* m_data;

    QByteArray m_input;
    QString m_pendingUser;
    bool m_userGiven = false;
    bool m_loggedIn = false;
    bool m_binary = false;
    QString m_cwd = QStringLiteral("/");

    Transfer m_transfer = Transfer::None;
    QSaveFile* m_file = nullptr;
    QString m_filePath;
    bool m_writeFailed = false;
    QByteArray m_buffer;
    QByteArray m_listing;

    bool m_uploadBegun = false;
    bool m_uploadFailed = false;
    bool m_ended = false;
    bool m_closing = false;

    static const QHash<QString, Handler>& handlers();
};
