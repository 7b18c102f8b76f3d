// One FTP client's control connection: login, folders, uploads and listings inside the root.
#include "FtpSession.h"

#include <errno.h>
#include <sys/socket.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include "FtpDataChannel.h"
#include "FtpListing.h"

namespace {

// A command line longer than this ends the session.
constexpr int kMaxLineBytes = 8192;
// Uploads go from the socket to the file in blocks of this size.
constexpr int kTransferBufferBytes = 256 * 1024;

QString addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// The control connection's local address, IPv4-mapped addresses as plain IPv4.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QString quotedPath(QString path)
{
    return "\"" + path.replace('"', QStringLiteral("\"\"")) + "\"";
}

}  // namespace

const QHash<QString, FtpSession::Handler>& FtpSession::handlers()
{
    static const QHash<QString, Handler> table{
        {"USER", &FtpSession::cmdUser}, {"PASS", &FtpSession::cmdPass}, {"SYST", &FtpSession::cmdSyst},
        {"FEAT", &FtpSession::cmdFeat}, {"OPTS", &FtpSession::cmdOpts}, {"PWD", &FtpSession::cmdPwd},
        {"XPWD", &FtpSession::cmdPwd},  {"CWD", &FtpSession::cmdCwd},   {"XCWD", &FtpSession::cmdCwd},
        {"CDUP", &FtpSession::cmdCdup}, {"XCUP", &FtpSession::cmdCdup}, {"MKD", &FtpSession::cmdMkd},
        {"XMKD", &FtpSession::cmdMkd},  {"TYPE", &FtpSession::cmdType}, {"PASV", &FtpSession::cmdPasv},
        {"EPSV", &FtpSession::cmdEpsv}, {"PORT", &FtpSession::cmdPort}, {"EPRT", &FtpSession::cmdEprt},
        {"STOR", &FtpSession::cmdStor}, {"LIST", &FtpSession::cmdList}, {"NLST", &FtpSession::cmdNlst},
        {"SIZE", &FtpSession::cmdSize}, {"NOOP", &FtpSession::cmdNoop}, {"QUIT", &FtpSession::cmdQuit},
    };
    return table;
}

FtpSession::FtpSession(QTcpSocket* control, const FtpRoot& root, const QString& userName, const QString& password,
                       QObject* parent)
    : QObject(parent)
    , m_control(control)
    , m_root(root)
    , m_userName(userName)
    , m_password(password)
    , m_peerIp(addressText(control->peerAddress()))
    , m_data(new FtpDataChannel(control->peerAddress(), this))
    , m_buffer(kTransferBufferBytes, Qt::Uninitialized)
{
    m_control->setParent(this);
    // Replies are whole lines: each goes out at once instead of waiting for the last one's acknowledgement.
    m_control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_control, &QTcpSocket::readyRead, this, &FtpSession::onControlReadyRead);
    connect(m_control, &QTcpSocket::disconnected, this, &FtpSession::endSession);
    connect(m_data, &FtpDataChannel::ready, this, &FtpSession::onDataReady);
    connect(m_data, &FtpDataChannel::failed, this, &FtpSession::onDataFailed);
    reply(220, QStringLiteral("Ready."));
}

FtpSession::~FtpSession()
{
    delete m_file;
}

void FtpSession::terminate()
{
    endSession();
    disconnect(m_control, nullptr, this, nullptr);
    m_control->abort();
}

void FtpSession::reply(int code, const QString& text)
{
    m_control->write(QStringLiteral("%1 %2\r\n").arg(code).arg(text).toUtf8());
}

void FtpSession::replyLines(int code, const QStringList& lines)
{
    QString text;
    for (int i = 0; i < lines.size(); ++i) {
        if (i == 0)
            text += QStringLiteral("%1-%2\r\n").arg(code).arg(lines[i]);
        else if (i + 1 == lines.size())
            text += QStringLiteral("%1 %2\r\n").arg(code).arg(lines[i]);
        else
            text += lines[i] + "\r\n";
    }
    m_control->write(text.toUtf8());
}

void FtpSession::closeControl()
{
    m_closing = true;
    m_control->disconnectFromHost();
}

void FtpSession::onControlReadyRead()
{
    m_input += m_control->readAll();
    processLines();
}

void FtpSession::processLines()
{
    // Commands wait while a transfer runs; they are taken up when it ends.
    while (m_transfer == Transfer::None && !m_closing && !m_ended) {
        const int end = m_input.indexOf('\n');
        if (end < 0) {
            if (m_input.size() > kMaxLineBytes) {
                reply(500, QStringLiteral("Command line too long."));
                closeControl();
            }
            return;
        }
        QByteArray line = m_input.left(end);
        m_input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxLineBytes) {
            reply(500, QStringLiteral("Command line too long."));
            closeControl();
            return;
        }
        handleLine(line);
    }
}

void FtpSession::handleLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    const int space = text.indexOf(' ');
    const QString command = (space < 0 ? text : text.left(space)).toUpper();
    const QString arg = space < 0 ? QString() : text.mid(space + 1);
    const auto it = handlers().constFind(command);
    if (it == handlers().constEnd()) {
        // Downloads, deletions, renames, SITE and the rest are not offered.
        reply(502, QStringLiteral("Command not implemented."));
        return;
    }
    (this->*it.value())(arg);
}

bool FtpSession::needLogin()
{
    if (m_loggedIn)
        return false;
    reply(530, QStringLiteral("Please login with USER and PASS."));
    return true;
}

void FtpSession::cmdUser(const QString& arg)
{
    m_loggedIn = false;
    m_pendingUser = arg;
    m_userGiven = true;
    reply(331, QStringLiteral("Please specify the password."));
}

void FtpSession::cmdPass(const QString& arg)
{
    if (!m_userGiven) {
        reply(503, QStringLiteral("Login with USER first."));
        return;
    }
    m_userGiven = false;
    // Only the configured login; an empty configured name or password admits nobody.
    const bool ok = !m_userName.isEmpty() && !m_password.isEmpty() && m_pendingUser == m_userName &&
                    arg == m_password;
    m_pendingUser.clear();
    if (!ok) {
        reply(530, QStringLiteral("Login incorrect."));
        return;
    }
    m_loggedIn = true;
    reply(230, QStringLiteral("Login successful."));
    emit loggedIn(m_peerIp);
}

void FtpSession::cmdSyst(const QString&)
{
    reply(215, QStringLiteral("UNIX Type: L8"));
}

void FtpSession::cmdFeat(const QString&)
{
    replyLines(211, {QStringLiteral("Features:"), QStringLiteral(" EPRT"), QStringLiteral(" EPSV"),
                     QStringLiteral(" PASV"), QStringLiteral(" SIZE"), QStringLiteral(" UTF8"), QStringLiteral("End")});
}

void FtpSession::cmdOpts(const QString& arg)
{
    if (arg.simplified().toUpper() == QLatin1String("UTF8 ON"))
        reply(200, QStringLiteral("Always in UTF8 mode."));
    else
        reply(501, QStringLiteral("Option not understood."));
}

void FtpSession::cmdPwd(const QString&)
{
    if (needLogin())
        return;
    reply(257, quotedPath(m_cwd) + QStringLiteral(" is the current directory"));
}

void FtpSession::cmdCwd(const QString& arg)
{
    if (needLogin())
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, arg);
    if (!m_root.folderInside(target)) {
        reply(550, QStringLiteral("Failed to change directory."));
        return;
    }
    m_cwd = target;
    reply(250, QStringLiteral("Directory successfully changed."));
}

void FtpSession::cmdCdup(const QString&)
{
    cmdCwd(QStringLiteral(".."));
}

void FtpSession::cmdMkd(const QString& arg)
{
    if (needLogin())
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, arg);
    if (arg.isEmpty() || !m_root.newEntryAllowed(target, true) || !QDir().mkdir(m_root.localPath(target))) {
        reply(550, QStringLiteral("Create directory operation failed."));
        return;
    }
    reply(257, quotedPath(target) + QStringLiteral(" created"));
}

void FtpSession::cmdType(const QString& arg)
{
    if (needLogin())
        return;
    const QString type = arg.simplified().toUpper();
    if (type == QLatin1String("A") || type == QLatin1String("A N")) {
        m_binary = false;
        reply(200, QStringLiteral("Switching to ASCII mode."));
    } else if (type == QLatin1String("I") || type == QLatin1String("L 8")) {
        m_binary = true;
        reply(200, QStringLiteral("Switching to Binary mode."));
    } else {
        reply(504, QStringLiteral("Unrecognised TYPE command."));
    }
}

void FtpSession::cmdPasv(const QString&)
{
    if (needLogin())
        return;
    const QHostAddress local = plainAddress(m_control->localAddress());
    if (local.protocol() != QAbstractSocket::IPv4Protocol) {
        reply(425, QStringLiteral("PASV is for IPv4; use EPSV."));
        return;
    }
    const quint16 port = m_data->listenPassive(local);
    if (port == 0) {
        reply(425, QStringLiteral("Cannot open passive connection."));
        return;
    }
    const quint32 a = local.toIPv4Address();
    reply(227, QStringLiteral("Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
                   .arg(a >> 24)
                   .arg((a >> 16) & 0xFF)
                   .arg((a >> 8) & 0xFF)
                   .arg(a & 0xFF)
                   .arg(port >> 8)
                   .arg(port & 0xFF));
}

void FtpSession::cmdEpsv(const QString& arg)
{
    if (needLogin())
        return;
    if (arg.trimmed().toUpper() == QLatin1String("ALL")) {
        reply(200, QStringLiteral("EPSV ALL ok."));
        return;
    }
    const quint16 port = m_data->listenPassive(plainAddress(m_control->localAddress()));
    if (port == 0) {
        reply(425, QStringLiteral("Cannot open passive connection."));
        return;
    }
    reply(229, QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
}

void FtpSession::cmdPort(const QString& arg)
{
    if (needLogin())
        return;
    const QStringList fields = arg.trimmed().split(',');
    int value[6];
    bool valid = fields.size() == 6;
    for (int i = 0; valid && i < 6; ++i) {
        value[i] = fields[i].trimmed().toInt(&valid);
        valid = valid && value[i] >= 0 && value[i] <= 255;
    }
    const quint16 port = valid ? static_cast<quint16>(value[4] * 256 + value[5]) : 0;
    if (!valid || port == 0) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    const QHostAddress address(static_cast<quint32>((value[0] << 24) | (value[1] << 16) | (value[2] << 8) | value[3]));
    // Data goes only to the host that holds the control connection.
    if (!FtpDataChannel::sameHost(address, m_control->peerAddress())) {
        reply(500, QStringLiteral("Illegal PORT command."));
        return;
    }
    m_data->setActive(address, port);
    reply(200, QStringLiteral("PORT command successful."));
}

void FtpSession::cmdEprt(const QString& arg)
{
    if (needLogin())
        return;
    const QString text = arg.trimmed();
    const QStringList fields = text.isEmpty() ? QStringList() : text.split(text.at(0));
    // "|proto|address|port|" splits into "", proto, address, port, "".
    bool valid = fields.size() == 5 && fields[0].isEmpty() && fields[4].isEmpty();
    const int proto = valid ? fields[1].toInt() : 0;
    const QHostAddress address(valid ? fields[2] : QString());
    bool portOk = false;
    const int port = valid ? fields[3].toInt(&portOk) : 0;
    valid = valid && portOk && port > 0 && port <= 65535 &&
            ((proto == 1 && address.protocol() == QAbstractSocket::IPv4Protocol) ||
             (proto == 2 && address.protocol() == QAbstractSocket::IPv6Protocol));
    if (!valid) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    if (!FtpDataChannel::sameHost(address, m_control->peerAddress())) {
        reply(500, QStringLiteral("Illegal EPRT command."));
        return;
    }
    m_data->setActive(address, static_cast<quint16>(port));
    reply(200, QStringLiteral("EPRT command successful."));
}

void FtpSession::cmdStor(const QString& arg)
{
    if (needLogin())
        return;
    if (arg.isEmpty()) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    m_uploadBegun = true;
    const QString target = FtpRoot::virtualPath(m_cwd, arg);
    if (!m_root.newEntryAllowed(target, false)) {
        m_uploadFailed = true;
        m_data->reset();
        reply(553, QStringLiteral("Could not create file."));
        return;
    }
    if (!m_data->isPrepared()) {
        m_uploadFailed = true;
        reply(425, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    m_filePath = m_root.localPath(target);
    // The data goes to a temporary file that replaces the target only when complete.
    m_file = new QSaveFile(m_filePath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        delete m_file;
        m_file = nullptr;
        m_uploadFailed = true;
        m_data->reset();
        reply(553, QStringLiteral("Could not create file."));
        return;
    }
    m_writeFailed = false;
    m_transfer = Transfer::Store;
    m_data->open();
}

void FtpSession::cmdList(const QString& arg)
{
    startListing(arg, false);
}

void FtpSession::cmdNlst(const QString& arg)
{
    startListing(arg, true);
}

void FtpSession::cmdSize(const QString& arg)
{
    if (needLogin())
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, arg);
    const QFileInfo info(m_root.localPath(target));
    if (arg.isEmpty() || !m_root.existingInside(target) || !info.isFile()) {
        reply(550, QStringLiteral("Could not get file size."));
        return;
    }
    reply(213, QString::number(info.size()));
}

void FtpSession::cmdNoop(const QString&)
{
    reply(200, QStringLiteral("NOOP ok."));
}

void FtpSession::cmdQuit(const QString&)
{
    reply(221, QStringLiteral("Goodbye."));
    closeControl();
}

void FtpSession::startListing(const QString& arg, bool namesOnly)
{
    if (needLogin())
        return;
    if (!m_data->isPrepared()) {
        reply(425, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    // Options such as "-la" come before the path and are not used.
    QString path = arg.trimmed();
    while (path.startsWith('-')) {
        const int space = path.indexOf(' ');
        path = space < 0 ? QString() : path.mid(space + 1).trimmed();
    }
    const QString target = FtpRoot::virtualPath(m_cwd, path.isEmpty() ? QStringLiteral(".") : path);
    if (!m_root.existingInside(target)) {
        m_data->reset();
        reply(550, QStringLiteral("Failed to open directory."));
        return;
    }
    const QFileInfo info(m_root.localPath(target));
    QFileInfoList entries;
    if (info.isDir()) {
        entries = QDir(info.filePath())
                      .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    } else {
        entries.append(info);
    }
    const QDateTime now = QDateTime::currentDateTime();
    m_listing.clear();
    for (const QFileInfo& entry : entries) {
        // Links are not shown: they may point out of the root.
        if (entry.isSymLink())
            continue;
        m_listing += namesOnly ? (entry.fileName() + "\r\n").toUtf8() : ftpListLine(entry, now);
    }
    m_transfer = Transfer::Listing;
    m_data->open();
}

void FtpSession::onDataReady()
{
    QTcpSocket* socket = m_data->socket();
    if (m_transfer == Transfer::Store) {
        reply(150, m_binary ? QStringLiteral("Opening BINARY mode data connection.")
                            : QStringLiteral("Opening ASCII mode data connection."));
        connect(socket, &QTcpSocket::readyRead, this, &FtpSession::onStoreData);
        connect(socket, &QTcpSocket::disconnected, this, &FtpSession::onStoreDataEnded);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                finishStore(false);
        });
        onStoreData();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            onStoreDataEnded();
    } else if (m_transfer == Transfer::Listing) {
        reply(150, QStringLiteral("Here comes the directory listing."));
        connect(socket, &QTcpSocket::disconnected, this, [this]() { finishListing(true); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                finishListing(false);
        });
        socket->write(m_listing);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finishListing(true);
    }
}

void FtpSession::onDataFailed()
{
    if (m_transfer == Transfer::Store) {
        m_file->cancelWriting();
        delete m_file;
        m_file = nullptr;
        m_uploadFailed = true;
    }
    reply(425, QStringLiteral("Failed to establish connection."));
    endTransfer();
}

void FtpSession::onStoreData()
{
    QTcpSocket* socket = m_data->socket();
    if (m_transfer != Transfer::Store || socket == nullptr)
        return;
    // What the socket has read already, then straight from the connection
    // while it has more, through one buffer of the session's. The end of the
    // connection and its errors are left to the socket, which sees them next.
    qint64 got;
    while ((got = socket->read(m_buffer.data(), m_buffer.size())) > 0)
        storeBlock(got);
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0)
        return;
    ssize_t direct;
    while ((direct = ::recv(fd, m_buffer.data(), static_cast<size_t>(m_buffer.size()), MSG_DONTWAIT)) > 0)
        storeBlock(direct);
}

void FtpSession::storeBlock(qint64 size)
{
    if (!m_writeFailed && m_file->write(m_buffer.constData(), size) != size)
        m_writeFailed = true;
}

void FtpSession::onStoreDataEnded()
{
    // A client that dies closes both connections at about the same time: the
    // decision waits one pass of the event loop, in which the end of the
    // control connection, when it has come, is seen first and fails the upload.
    QTimer::singleShot(0, this, [this]() { finishStore(true); });
}

bool FtpSession::controlPeerGone() const
{
    // In stream mode the end of the data is the data connection's end, which
    // a client that dies also produces: a client that has closed its control
    // connection too (without QUIT) broke the transfer off.
    for (const QByteArray& line : m_input.split('\n')) {
        if (line.trimmed().toUpper() == "QUIT")
            return false;
    }
    if (m_control->state() != QAbstractSocket::ConnectedState)
        return true;
    char byte = 0;
    const ssize_t got = ::recv(static_cast<int>(m_control->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // The end (0) or a reset: the client has gone; nothing to read yet: it waits for the reply.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void FtpSession::finishStore(bool dataOk)
{
    if (m_transfer != Transfer::Store)
        return;
    onStoreData();
    bool ok = dataOk && !m_writeFailed && !controlPeerGone();
    if (ok)
        ok = m_file->commit();
    else
        m_file->cancelWriting();
    delete m_file;
    m_file = nullptr;
    if (ok) {
        reply(226, QStringLiteral("Transfer complete."));
        emit uploadFinished(m_filePath);
    } else {
        m_uploadFailed = true;
        reply(dataOk && m_writeFailed ? 451 : 426,
              dataOk && m_writeFailed ? QStringLiteral("Failure writing to local file.")
                                      : QStringLiteral("Connection closed; transfer aborted."));
    }
    endTransfer();
}

void FtpSession::finishListing(bool ok)
{
    if (m_transfer != Transfer::Listing)
        return;
    if (ok)
        reply(226, QStringLiteral("Directory send OK."));
    else
        reply(426, QStringLiteral("Connection closed; transfer aborted."));
    endTransfer();
}

void FtpSession::endTransfer()
{
    m_transfer = Transfer::None;
    m_listing.clear();
    m_data->reset();
    processLines();
}

void FtpSession::endSession()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_transfer == Transfer::Store) {
        // The client left in the middle of an upload.
        m_file->cancelWriting();
        delete m_file;
        m_file = nullptr;
        m_uploadFailed = true;
    }
    m_transfer = Transfer::None;
    m_data->reset();
    if (m_uploadBegun)
        emit batchEnded(!m_uploadFailed);
    emit closed();
}
