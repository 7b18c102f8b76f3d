// One FTP client's control connection: login, folders, uploads and listings inside the root.
#include "FtpSession.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QDateTime>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

#include "Common/FileNames.h"
#include "FtpDataChannel.h"
#include "FtpFileSync.h"
#include "FtpHiddenCopies.h"
#include "FtpLimits.h"
#include "FtpListing.h"

namespace {

// Uploads go from the connection to the file in blocks of this size, at
// most kBlocksPerWake of them before other sessions have their turn.
constexpr size_t kTransferBufferBytes = 256 * 1024;
constexpr int kBlocksPerWake = 16;
// Every this many bytes of an upload the helper starts writing them to disk
// (ranges that arrive while it waits are taken together), so that the sync
// before the 226 finds little left: a page of a scan is written while it
// arrives, not after.
constexpr qint64 kWriteOutBytes = 256 * 1024;
// Microseconds by which the reply to PASV and EPSV is held back (replyPassive).
constexpr long kPassiveReplyDelayUs = 200;

QString quotedPath(QString path)
{
    return "\"" + path.replace('"', QStringLiteral("\"\"")) + "\"";
}

// Whether an upload may have the name in the open folder: nothing is there yet, or a plain file (replaced when the
// upload is complete); never a link or a folder, nor a name of the form the server gives files it is receiving
// (such a file would be hidden from listings and removed at the next start).
bool replaceable(int folder, const QByteArray& name)
{
    struct stat st;
    if (FtpHiddenCopies::isHiddenName(name))
        return false;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Whether the name in the open folder is a plain file that clients see (*st its status): no link, no hidden copy of
// a file being received.
bool shownFile(int folder, const QByteArray& name, struct stat* st)
{
    return !FtpHiddenCopies::isHiddenName(name) && ::fstatat(folder, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st->st_mode);
}

// One buffer for the uploads of all sessions of a server thread.
std::vector<char>& transferBuffer()
{
    static thread_local std::vector<char> buffer(kTransferBufferBytes);
    return buffer;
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
        {"ABOR", &FtpSession::cmdAbor},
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
    , m_peerIp(FtpDataChannel::plainAddress(control->peerAddress()).toString())
    , m_data(new FtpDataChannel(control->peerAddress(), this))
    , m_idle(new QTimer(this))
    , m_loginDeadline(new QTimer(this))
    , m_dataIdle(new QTimer(this))
    , m_linger(new QTimer(this))
{
    m_control->setParent(this);
    // Replies are whole lines: each goes out at once instead of waiting for the last one's acknowledgement.
    m_control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The socket reads no more than the session may hold.
    m_control->setReadBufferSize(ftplimits::kMaxPendingInputBytes);
    // A client may send ABOR (or the Telnet synch before it) as urgent data: it stays in the line it belongs to.
    const int on = 1;
    ::setsockopt(static_cast<int>(m_control->socketDescriptor()), SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on));
    for (QTimer* timer : {m_idle, m_loginDeadline, m_dataIdle, m_linger})
        timer->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, &FtpSession::onIdle);
    connect(m_loginDeadline, &QTimer::timeout, this, &FtpSession::onLoginDeadline);
    connect(m_dataIdle, &QTimer::timeout, this, &FtpSession::onDataStalled);
    connect(m_linger, &QTimer::timeout, m_control, &QTcpSocket::abort);
    connect(m_control, &QTcpSocket::readyRead, this, &FtpSession::onControlReadyRead);
    // Commands that waited for the client to take its replies go on.
    connect(m_control, &QTcpSocket::bytesWritten, this, &FtpSession::processLines);
    connect(m_control, &QTcpSocket::disconnected, this, &FtpSession::endSession);
    connect(m_data, &FtpDataChannel::ready, this, &FtpSession::onDataReady);
    connect(m_data, &FtpDataChannel::failed, this, &FtpSession::onDataFailed);
    reply(220, QStringLiteral("Ready."));
    // Counted from the connection: nothing the client sends before its login extends it.
    m_loginDeadline->start(ftplimits::inMs(ftplimits::kLoginSeconds));
}

FtpSession::~FtpSession()
{
    if (m_paceFd >= 0) {
        delete m_paceNotifier;
        ::close(m_paceFd);
    }
    closeDataConnection();
    delete m_file;
}

void FtpSession::evict()
{
    if (ended())
        return;
    // One that is closing already (its last reply waits to be taken) goes at once too.
    if (m_ending == Ending::Open) {
        reply(421, QStringLiteral("Too many connections; this one had not logged in."));
        m_control->flush();
    }
    terminate();
}

void FtpSession::giveWay()
{
    if (ended())
        return;
    if (m_ending == Ending::Open) {
        reply(421, QStringLiteral("Too many sessions; this one of your host was idle longest."));
        m_control->flush();
    }
    terminate();
}

qint64 FtpSession::idleMs() const
{
    if (m_transfer != Transfer::None || m_ending != Ending::Open || (m_sync != nullptr && m_sync->pending() > 0) ||
        !m_quietSince.isValid())
        return -1;
    return m_quietSince.elapsed();
}

void FtpSession::terminate()
{
    endSession();
    // Files already received are put on disk and announced before the session goes.
    if (m_sync != nullptr)
        m_sync->drain();
    disconnect(m_control, nullptr, this, nullptr);
    m_control->abort();
}

void FtpSession::reply(int code, const QString& text)
{
    if (m_control->isOpen())
        m_control->write(fileNameBytes(QStringLiteral("%1 %2\r\n").arg(code).arg(text)));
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
    if (m_control->isOpen())
        m_control->write(fileNameBytes(text));
}

void FtpSession::closeControl()
{
    if (m_ending != Ending::Open)
        return;
    m_ending = Ending::Closing;
    m_idle->stop();
    m_loginDeadline->stop();
    m_control->disconnectFromHost();
    // A client that does not take the last reply is cut off.
    if (m_control->state() != QAbstractSocket::UnconnectedState)
        m_linger->start(ftplimits::inMs(ftplimits::kCloseLingerSeconds));
}

void FtpSession::restartIdle()
{
    m_quietSince.start();
    // Before the login only the login deadline counts.
    if (m_deadline == Deadline::Met)
        m_idle->start(ftplimits::inMs(ftplimits::kSessionIdleSeconds));
}

void FtpSession::onLoginDeadline()
{
    if (m_deadline == Deadline::Met || m_ending != Ending::Open)
        return;
    // The slowed answer to a wrong password goes out first.
    if (m_login == Login::Slowed) {
        m_deadline = Deadline::Passed;
        return;
    }
    reply(421, QStringLiteral("Login time-out."));
    closeControl();
}

void FtpSession::onIdle()
{
    if (m_transfer != Transfer::None || m_ending != Ending::Open)
        return;
    reply(421, QStringLiteral("Timeout."));
    closeControl();
}

void FtpSession::onControlReadyRead()
{
    const QByteArray bytes = m_control->readAll();
    if (m_ending != Ending::Open)
        return;
    m_input.append(bytes);
    // ABOR is taken in the middle of a transfer, which other commands wait for.
    if ((m_transfer == Transfer::Store || m_transfer == Transfer::Listing) && m_input.arrivedLineIs("ABOR"))
        abortTransfer();
    processLines();
    // What waits (during a transfer, a slowed login or for the client to take
    // its replies) is bounded.
    if (m_ending == Ending::Open && m_input.pending() > ftplimits::kMaxPendingInputBytes) {
        reply(421, QStringLiteral("Too much input; closing control connection."));
        closeControl();
    }
}

void FtpSession::processLines()
{
    // Commands wait while a transfer runs or a failed login is slowed, and
    // while the client has not taken enough of its replies.
    while (m_transfer == Transfer::None && m_ending == Ending::Open && m_login != Login::Slowed &&
           m_pacedReply.isEmpty() && m_control->bytesToWrite() <= ftplimits::kMaxPendingReplyBytes) {
        QByteArray line;
        switch (m_input.next(&line, ftplimits::kMaxLineBytes)) {
        case FtpLineBuffer::Next::NeedMore:
            return;
        case FtpLineBuffer::Next::TooLong:
            reply(500, QStringLiteral("Command line too long."));
            closeControl();
            return;
        case FtpLineBuffer::Next::Line:
            restartIdle();
            handleLine(line);
            break;
        }
    }
}

void FtpSession::handleLine(const QByteArray& line)
{
    const FtpCommandLine command = parseCommandLine(line);
    const auto it = handlers().constFind(command.verb);
    if (it == handlers().constEnd()) {
        // Downloads, deletions, renames, SITE and the rest are not offered.
        reply(502, QStringLiteral("Command not implemented."));
        return;
    }
    (this->*it.value())(command);
}

bool FtpSession::nameRefused(const FtpCommandLine& command)
{
    if (command.argIsName)
        return false;
    reply(501, QStringLiteral("Names must not hold control characters."));
    return true;
}

bool FtpSession::needLogin()
{
    if (m_login == Login::LoggedIn)
        return false;
    reply(530, QStringLiteral("Please login with USER and PASS."));
    return true;
}

void FtpSession::cmdUser(const FtpCommandLine& command)
{
    m_pendingUser = command.arg;
    m_login = Login::UserGiven;
    reply(331, QStringLiteral("Please specify the password."));
    if (!m_firstUser.isValid()) {
        m_firstUser.start();
        emit userGiven();
    }
}

void FtpSession::cmdPass(const FtpCommandLine& command)
{
    if (m_login != Login::UserGiven) {
        reply(503, QStringLiteral("Login with USER first."));
        return;
    }
    // Only the configured login; an empty configured name or password admits nobody.
    const bool ok = !m_userName.isEmpty() && !m_password.isEmpty() && m_pendingUser == m_userName &&
                    command.arg == m_password;
    m_pendingUser.clear();
    if (!ok) {
        // Guesses are slowed: the answer comes later, and commands wait for it.
        ++m_loginFailures;
        m_login = Login::Slowed;
        QTimer::singleShot(ftplimits::kFailedLoginDelayMs, this, &FtpSession::answerFailedLogin);
        return;
    }
    acceptLogin();
}

void FtpSession::acceptLogin()
{
    const bool first = m_deadline == Deadline::Running;
    if (first && m_mayLogIn && !m_mayLogIn()) {
        // Its host holds as many logged-in sessions as one host may.
        reply(421, QStringLiteral("Too many sessions from your host; try again later."));
        closeControl();
        return;
    }
    m_login = Login::LoggedIn;
    m_deadline = Deadline::Met;
    m_loginDeadline->stop();
    restartIdle();
    reply(230, QStringLiteral("Login successful."));
    if (first)
        emit loggedIn(m_peerIp);
}

void FtpSession::answerFailedLogin()
{
    m_login = Login::None;
    if (m_ending != Ending::Open)
        return;
    reply(530, QStringLiteral("Login incorrect."));
    if (m_loginFailures >= ftplimits::kMaxLoginFailures) {
        closeControl();
    } else if (m_deadline == Deadline::Passed) {
        reply(421, QStringLiteral("Login time-out."));
        closeControl();
    } else {
        processLines();
    }
}

void FtpSession::cmdSyst(const FtpCommandLine&)
{
    reply(215, QStringLiteral("UNIX Type: L8"));
}

void FtpSession::cmdFeat(const FtpCommandLine&)
{
    replyLines(211, {QStringLiteral("Features:"), QStringLiteral(" EPRT"), QStringLiteral(" EPSV"),
                     QStringLiteral(" PASV"), QStringLiteral(" SIZE"), QStringLiteral(" UTF8"), QStringLiteral("End")});
}

void FtpSession::cmdOpts(const FtpCommandLine& command)
{
    if (command.arg.simplified().toUpper() == QLatin1String("UTF8 ON"))
        reply(200, QStringLiteral("Always in UTF8 mode."));
    else
        reply(501, QStringLiteral("Option not understood."));
}

void FtpSession::cmdPwd(const FtpCommandLine&)
{
    if (needLogin())
        return;
    reply(257, quotedPath(m_cwd) + QStringLiteral(" is the current directory"));
}

void FtpSession::cmdCwd(const FtpCommandLine& command)
{
    if (needLogin() || nameRefused(command))
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, command.arg);
    if (!m_root.openFolder(target).valid()) {
        reply(550, QStringLiteral("Failed to change directory."));
        return;
    }
    m_cwd = target;
    reply(250, QStringLiteral("Directory successfully changed."));
}

void FtpSession::cmdCdup(const FtpCommandLine&)
{
    cmdCwd(FtpCommandLine{QStringLiteral("CWD"), QStringLiteral(".."), true});
}

void FtpSession::cmdMkd(const FtpCommandLine& command)
{
    if (needLogin() || nameRefused(command))
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, command.arg);
    FtpFd folder;
    QByteArray name;
    // Made in the folder that was opened for it; folders of received scans are the user's alone.
    if (command.arg.isEmpty() || !m_root.openParent(target, &folder, &name) ||
        ::mkdirat(folder.get(), name.constData(), 0700) != 0) {
        reply(550, QStringLiteral("Create directory operation failed."));
        return;
    }
    reply(257, quotedPath(target) + QStringLiteral(" created"));
}

void FtpSession::cmdType(const FtpCommandLine& command)
{
    if (needLogin())
        return;
    const QString type = command.arg.simplified().toUpper();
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

void FtpSession::cmdPasv(const FtpCommandLine&)
{
    if (needLogin())
        return;
    const QHostAddress local = FtpDataChannel::plainAddress(m_control->localAddress());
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
    replyPassive(227, QStringLiteral("Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
                   .arg(a >> 24)
                   .arg((a >> 16) & 0xFF)
                   .arg((a >> 8) & 0xFF)
                   .arg(a & 0xFF)
                   .arg(port >> 8)
                   .arg(port & 0xFF));
}

void FtpSession::cmdEpsv(const FtpCommandLine& command)
{
    if (needLogin())
        return;
    if (command.arg.trimmed().toUpper() == QLatin1String("ALL")) {
        reply(200, QStringLiteral("EPSV ALL ok."));
        return;
    }
    const quint16 port = m_data->listenPassive(FtpDataChannel::plainAddress(m_control->localAddress()));
    if (port == 0) {
        reply(425, QStringLiteral("Cannot open passive connection."));
        return;
    }
    replyPassive(229, QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
}

void FtpSession::replyPassive(int code, const QString& text)
{
    // curl (7.88) opens the data connection only a second later when this
    // reply is already there in the pass in which it sent its command: it
    // reads it there, then sleeps its one-second poll on nothing but its own
    // wake-up pipe before it connects. A reply that leaves a fraction of a
    // millisecond later (as that of a server that opens the port through
    // another process) comes while curl waits for it, and is taken at once;
    // a curl kept from the processor longer than the hold (a loaded machine)
    // reads it in that pass all the same: no hold short enough to cost an
    // upload nothing ends that wait, which is curl's own.
    if (m_paceFd < 0) {
        m_paceFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_paceFd >= 0) {
            m_paceNotifier = new QSocketNotifier(m_paceFd, QSocketNotifier::Read, this);
            connect(m_paceNotifier, &QSocketNotifier::activated, this, &FtpSession::onPassiveReplyDue);
        }
    }
    const itimerspec due{{0, 0}, {0, kPassiveReplyDelayUs * 1000}};
    if (m_paceFd < 0 || ::timerfd_settime(m_paceFd, 0, &due, nullptr) != 0) {
        reply(code, text);
        return;
    }
    // Commands wait for it.
    m_pacedReply = QStringLiteral("%1 %2\r\n").arg(code).arg(text).toUtf8();
}

void FtpSession::onPassiveReplyDue()
{
    quint64 expirations = 0;
    if (::read(m_paceFd, &expirations, sizeof(expirations)) < 0 && errno == EAGAIN)
        return;
    if (m_pacedReply.isEmpty())
        return;
    if (m_control->isOpen() && !ended())
        m_control->write(m_pacedReply);
    m_pacedReply.clear();
    processLines();
}

void FtpSession::cmdPort(const FtpCommandLine& command)
{
    if (needLogin())
        return;
    FtpHostPort target;
    if (!parsePortArgument(command.arg, &target)) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    // Data goes only to the host that holds the control connection.
    if (!FtpDataChannel::sameHost(target.address, m_control->peerAddress())) {
        reply(500, QStringLiteral("Illegal PORT command."));
        return;
    }
    m_data->setActive(target.address, target.port);
    reply(200, QStringLiteral("PORT command successful."));
}

void FtpSession::cmdEprt(const FtpCommandLine& command)
{
    if (needLogin())
        return;
    FtpHostPort target;
    if (!parseEprtArgument(command.arg, &target)) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    if (!FtpDataChannel::sameHost(target.address, m_control->peerAddress())) {
        reply(500, QStringLiteral("Illegal EPRT command."));
        return;
    }
    m_data->setActive(target.address, target.port);
    reply(200, QStringLiteral("EPRT command successful."));
}

void FtpSession::cmdStor(const FtpCommandLine& command)
{
    if (needLogin())
        return;
    if (command.arg.isEmpty()) {
        reply(501, QStringLiteral("Syntax error in parameters."));
        return;
    }
    if (m_batch == Batch::None)
        m_batch = Batch::Good;
    if (nameRefused(command)) {
        failUpload();
        m_data->reset();
        return;
    }
    const QString target = FtpRoot::virtualPath(m_cwd, command.arg);
    FtpFd folder;
    QByteArray name;
    if (!m_root.openParent(target, &folder, &name) || !replaceable(folder.get(), name)) {
        failUpload();
        m_data->reset();
        reply(553, QStringLiteral("Could not create file."));
        return;
    }
    if (!m_data->isPrepared()) {
        failUpload();
        reply(425, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    m_filePath = m_root.localPath(target);
    // The data goes to a file without a name in the folder just opened, the user's alone, that replaces the
    // target only when complete.
    m_file = new FtpIncomingFile(std::move(folder), name);
    if (!m_file->open()) {
        dropFile();
        failUpload();
        m_data->reset();
        reply(553, QStringLiteral("Could not create file."));
        return;
    }
    m_writeFailed = false;
    m_written = 0;
    m_writtenOut = 0;
    if (m_sync == nullptr) {
        m_sync = new FtpFileSync(this);
        connect(m_sync, &FtpFileSync::prepared, this, &FtpSession::onPrepared);
        connect(m_sync, &FtpFileSync::committed, this, &FtpSession::onCommitted);
    }
    m_transfer = Transfer::Store;
    m_idle->stop();
    m_data->open();
}

void FtpSession::cmdList(const FtpCommandLine& command)
{
    startListing(command, false);
}

void FtpSession::cmdNlst(const FtpCommandLine& command)
{
    startListing(command, true);
}

void FtpSession::cmdSize(const FtpCommandLine& command)
{
    if (needLogin() || nameRefused(command))
        return;
    const QString target = FtpRoot::virtualPath(m_cwd, command.arg);
    FtpFd folder;
    QByteArray name;
    struct stat st;
    if (command.arg.isEmpty() || !m_root.openParent(target, &folder, &name) || !shownFile(folder.get(), name, &st)) {
        reply(550, QStringLiteral("Could not get file size."));
        return;
    }
    reply(213, QString::number(static_cast<qint64>(st.st_size)));
}

void FtpSession::cmdNoop(const FtpCommandLine&)
{
    reply(200, QStringLiteral("NOOP ok."));
}

void FtpSession::cmdAbor(const FtpCommandLine&)
{
    if (needLogin())
        return;
    if (m_aborted)
        reply(226, QStringLiteral("ABOR successful."));
    else
        reply(225, QStringLiteral("No transfer to ABOR."));
    m_aborted = false;
}

void FtpSession::cmdQuit(const FtpCommandLine&)
{
    reply(221, QStringLiteral("Goodbye."));
    closeControl();
}

void FtpSession::startListing(const FtpCommandLine& command, bool namesOnly)
{
    if (needLogin())
        return;
    if (nameRefused(command)) {
        m_data->reset();
        return;
    }
    if (!m_data->isPrepared()) {
        reply(425, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    const QString path = listingPath(command.arg);
    const QString target = FtpRoot::virtualPath(m_cwd, path.isEmpty() ? QStringLiteral(".") : path);
    if (!listingOf(target, namesOnly, &m_listing)) {
        m_data->reset();
        reply(550, QStringLiteral("Failed to open directory."));
        return;
    }
    m_transfer = Transfer::Listing;
    m_idle->stop();
    m_data->open();
}

bool FtpSession::listingOf(const QString& target, bool namesOnly, QByteArray* listing) const
{
    // A folder is read through the descriptor it was opened as; a plain file is looked at through its folder's.
    const QDateTime now = QDateTime::currentDateTime();
    const FtpFd folder = m_root.openFolder(target);
    if (folder.valid()) {
        *listing = ftpListFolder(folder.get(), namesOnly, now);
        return true;
    }
    FtpFd parent;
    QByteArray name;
    struct stat st;
    if (!m_root.openParent(target, &parent, &name) || !shownFile(parent.get(), name, &st))
        return false;
    *listing = namesOnly ? name + "\r\n" : ftpListLine(name, st, now);
    return true;
}

void FtpSession::onDataReady()
{
    m_dataFd = m_data->takeDescriptor();
    m_dataIdle->start(ftplimits::inMs(ftplimits::kDataIdleSeconds));
    if (m_transfer == Transfer::Store) {
        reply(150, m_binary ? QStringLiteral("Opening BINARY mode data connection.")
                            : QStringLiteral("Opening ASCII mode data connection."));
        // The connection is read here, not by a socket object, so that a
        // reset is told from a clean end.
        m_dataNotifier = new QSocketNotifier(m_dataFd, QSocketNotifier::Read, this);
        connect(m_dataNotifier, &QSocketNotifier::activated, this, &FtpSession::onStoreReadable);
        onStoreReadable();
    } else if (m_transfer == Transfer::Listing) {
        reply(150, QStringLiteral("Here comes the directory listing."));
        m_listSocket = new QTcpSocket(this);
        // What the client sends on a listing's connection is not wanted.
        m_listSocket->setReadBufferSize(4096);
        if (!m_listSocket->setSocketDescriptor(m_dataFd)) {
            ::close(m_dataFd);
            m_dataFd = -1;
            finishListing(false);
            return;
        }
        m_dataFd = -1;
        QTcpSocket* socket = m_listSocket;
        connect(socket, &QTcpSocket::disconnected, this, [this]() { finishListing(true); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                finishListing(false);
        });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this]() { m_dataIdle->start(ftplimits::inMs(ftplimits::kDataIdleSeconds)); });
        socket->write(m_listing);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finishListing(true);
    }
}

void FtpSession::onDataFailed()
{
    if (m_transfer == Transfer::Store) {
        dropFile();
        failUpload();
    }
    reply(425, QStringLiteral("Failed to establish connection."));
    endTransfer();
}

void FtpSession::onDataStalled()
{
    if (m_transfer == Transfer::Store)
        finishStore(StoreEnd::Stalled);
    else if (m_transfer == Transfer::Listing)
        finishListing(false);
}

void FtpSession::onStoreReadable()
{
    if (m_transfer != Transfer::Store || m_dataFd < 0)
        return;
    std::vector<char>& buffer = transferBuffer();
    for (int block = 0; block < kBlocksPerWake; ++block) {
        const ssize_t got = ::recv(m_dataFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            m_dataIdle->start(ftplimits::inMs(ftplimits::kDataIdleSeconds));
            if (!m_writeFailed && !m_file->write(buffer.data(), got))
                m_writeFailed = true;
            m_written += got;
            if (!m_writeFailed && m_written - m_writtenOut >= kWriteOutBytes) {
                m_sync->writeOut(m_file->handle(), m_writtenOut, m_written);
                m_writtenOut = m_written;
            }
            continue;
        }
        if (got == 0) {
            onStoreDataEnded();
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            finishStore(StoreEnd::Broken);
        return;
    }
}

void FtpSession::onStoreDataEnded()
{
    m_dataNotifier->setEnabled(false);
    // A client that dies closes both connections at about the same time: the
    // decision waits one pass of the event loop, in which the end of the
    // control connection, when it has come, is seen first and fails the upload.
    QTimer::singleShot(0, this, [this]() { finishStore(StoreEnd::Clean); });
}

bool FtpSession::controlPeerGone() const
{
    // In stream mode the end of the data is the data connection's end, which
    // a client that dies also produces: a client that has closed its control
    // connection too (without QUIT) broke the transfer off.
    if (m_input.holds("QUIT"))
        return false;
    if (m_control->state() != QAbstractSocket::ConnectedState)
        return true;
    char byte = 0;
    const ssize_t got = ::recv(static_cast<int>(m_control->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // The end (0) or a reset: the client has gone; nothing to read yet: it waits for the reply.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void FtpSession::finishStore(StoreEnd end)
{
    if (m_transfer != Transfer::Store)
        return;
    const bool clean = end == StoreEnd::Clean;
    const bool ok = clean && !m_writeFailed && !controlPeerGone();
    if (ok) {
        // All data is with the system: the helper puts it on disk, the
        // session gives its verdict once more (onPrepared), the helper names
        // it, and only then is the client answered and the file announced
        // (onCommitted). Commands wait meanwhile.
        m_transfer = Transfer::Committing;
        closeDataConnection();
        m_sync->prepare(m_file);
        m_file = nullptr;
        return;
    }
    dropFile();
    failUpload();
    if (end == StoreEnd::Stalled)
        reply(426, QStringLiteral("Data connection timed out; transfer aborted."));
    else if (clean && m_writeFailed)
        reply(451, QStringLiteral("Failure writing to local file."));
    else
        reply(426, QStringLiteral("Connection closed; transfer aborted."));
    endTransfer();
}

void FtpSession::abortTransfer()
{
    // The upload fails and leaves nothing; the ABOR that follows is answered as done.
    if (m_transfer == Transfer::Store) {
        dropFile();
        failUpload();
    }
    m_aborted = true;
    reply(426, QStringLiteral("Connection closed; transfer aborted."));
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

void FtpSession::dropFile()
{
    delete m_file;
    m_file = nullptr;
}

void FtpSession::failUpload()
{
    m_batch = Batch::Failed;
}

void FtpSession::closeDataConnection()
{
    m_dataIdle->stop();
    if (m_dataNotifier != nullptr) {
        m_dataNotifier->setEnabled(false);
        m_dataNotifier->deleteLater();
        m_dataNotifier = nullptr;
    }
    if (m_dataFd >= 0) {
        ::close(m_dataFd);
        m_dataFd = -1;
    }
    if (m_listSocket != nullptr) {
        disconnect(m_listSocket, nullptr, this, nullptr);
        m_listSocket->abort();
        m_listSocket->deleteLater();
        m_listSocket = nullptr;
    }
    m_data->reset();
}

void FtpSession::endTransfer()
{
    m_transfer = Transfer::None;
    m_listing.clear();
    closeDataConnection();
    if (m_ending != Ending::Open)
        return;
    restartIdle();
    processLines();
}

void FtpSession::endSession()
{
    if (ended())
        return;
    m_ending = Ending::Ended;
    m_idle->stop();
    m_linger->stop();
    m_loginDeadline->stop();
    if (m_transfer == Transfer::Store) {
        // The client left in the middle of an upload.
        dropFile();
        failUpload();
    }
    m_transfer = Transfer::None;
    closeDataConnection();
    // The batch ends once a file whose data was complete is on disk (or dropped).
    if (m_sync != nullptr && m_sync->pending() > 0) {
        m_ending = Ending::FilesPending;
        return;
    }
    emitEnd();
}

void FtpSession::emitEnd()
{
    if (m_batch != Batch::None)
        emit batchEnded(m_batch == Batch::Good);
    emit closed();
}

void FtpSession::onPrepared(quint64 id)
{
    // The verdict is final before the file gets its name: a client that
    // went away (without QUIT) before it could be told 226 may have ended
    // its data early, and what it sent does not replace what the name
    // holds. Once named, a file is never taken back on the client's account.
    const bool clientLeft = ended() ? !m_input.holds("QUIT") : controlPeerGone();
    m_sync->decide(id, !clientLeft);
}

void FtpSession::onCommitted(quint64, bool ok)
{
    if (ok)
        emit uploadFinished(m_filePath);
    else
        failUpload();
    if (ended()) {
        if (m_ending == Ending::FilesPending && m_sync->pending() == 0) {
            m_ending = Ending::Ended;
            emitEnd();
        }
        return;
    }
    if (m_transfer != Transfer::Committing)
        return;
    if (ok)
        reply(226, QStringLiteral("Transfer complete."));
    else
        reply(451, QStringLiteral("Failure writing to local file; nothing was kept."));
    endTransfer();
}
