// Fuzz target of a whole FTP session: the input is what a client sends on the control connection, in pieces, to a
// session serving a folder of its own over a loopback connection. The client also plays the data connections: it
// connects to every passive port the replies offer and takes the active connections the session makes to
// 127.0.0.1:2020 ("PORT 127,0,0,1,7,228"), sends each a few bytes and ends it cleanly or by a reset. Run it in a
// network namespace of its own (unshare -n, with lo up); FtpSessionSeeds/ holds sessions that log in and upload.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "FtpRoot.h"
#include "FtpSession.h"

namespace {

constexpr uint16_t kActivePort = 2020;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Fixture {
    Fixture()
    {
        static int argc = 1;
        static char name[] = "scansvr_ftp_session_fuzz";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        root = new QTemporaryDir;
        listener = new QTcpServer;
        if (!root->isValid() || !listener->listen(QHostAddress::LocalHost, 0))
            std::abort();
        // Where active data connections find the client (-1 when the port is taken: then they fail).
        active = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(active, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = loopback(kActivePort);
        if (bind(active, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(active, 8) != 0) {
            close(active);
            active = -1;
        }
    }

    QCoreApplication* app;
    QTemporaryDir* root;
    QTcpServer* listener;
    int active = -1;
};

// The client's side of the data connections.
class DataPeer {
public:
    DataPeer(int activeListener, bool reset)
        : m_active(activeListener)
        , m_reset(reset)
    {
    }
    ~DataPeer()
    {
        for (const int fd : m_fds) {
            if (m_reset)
                resetClose(fd);
            else
                close(fd);
        }
    }

    // Connects to the passive ports offered in replies (227 and 229 lines).
    void readReplies(const char* text, size_t size)
    {
        m_replies.append(text, size);
        for (size_t lf; (lf = m_replies.find('\n')) != std::string::npos; m_replies.erase(0, lf + 1)) {
            const std::string line = m_replies.substr(0, lf);
            const int port = passivePort(line);
            if (port > 0)
                connectTo(port);
        }
        if (m_replies.size() > 4096)
            m_replies.clear();
    }

    // Takes active connections and reads what listings send.
    void serve()
    {
        if (m_active >= 0) {
            int fd;
            while ((fd = accept4(m_active, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
                begin(fd);
        }
        char buffer[4096];
        for (const int fd : m_fds) {
            while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
            }
        }
    }

private:
    static int passivePort(const std::string& line)
    {
        if (line.compare(0, 4, "229 ") == 0) {
            const size_t bars = line.find("(|||");
            return bars == std::string::npos ? 0 : std::atoi(line.c_str() + bars + 4);
        }
        if (line.compare(0, 4, "227 ") == 0) {
            const size_t open = line.find('(');
            int h[6];
            if (open == std::string::npos ||
                std::sscanf(line.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
                return 0;
            return h[4] * 256 + h[5];
        }
        return 0;
    }

    static void resetClose(int fd)
    {
        const linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close(fd);
    }

    void connectTo(int port)
    {
        if (port > 65535 || m_fds.size() >= 8)
            return;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(static_cast<uint16_t>(port));
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        begin(fd);
    }

    // A few bytes of a page, then (unless the connection is to end by a reset) the end of the data.
    void begin(int fd)
    {
        static const char kPage[] = "\xff\xd8\xff\xe0 page data";
        send(fd, kPage, sizeof(kPage) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (m_reset && m_fds.size() % 2 == 1) {
            resetClose(fd);
            return;
        }
        if (!m_reset)
            shutdown(fd, SHUT_WR);
        m_fds.push_back(fd);
    }

    int m_active;
    bool m_reset;
    std::vector<int> m_fds;
    std::string m_replies;
};

void serve(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 1)
        return 0;
    // The first byte: the size of the pieces the bytes go in, whether the client reads its replies, and whether its
    // data connections end cleanly or (some of them) by a reset.
    const size_t piece = 1 + (data[0] & 0x3F);
    const bool reads = (data[0] & 0x40) == 0;
    DataPeer peer(fixture.active, (data[0] & 0x80) != 0);

    // At thousands of inputs a second the loopback ports that earlier inputs left in TIME-WAIT can run out for a
    // moment: the connection is tried again a little later.
    const sockaddr_in server = loopback(fixture.listener->serverPort());
    int client = -1;
    for (int attempt = 0; attempt < 500 && client < 0; ++attempt) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0 && connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
            close(client);
            client = -1;
            usleep(10 * 1000);
        }
    }
    if (client < 0 || !fixture.listener->waitForNewConnection(5000))
        std::abort();
    QTcpSocket* control = fixture.listener->nextPendingConnection();
    QPointer<FtpSession> session =
        new FtpSession(control, FtpRoot(fixture.root->path()), QStringLiteral("admin"), QStringLiteral("pw"), nullptr);
    QObject::connect(session.data(), &FtpSession::closed, session.data(), &QObject::deleteLater);
    // Whether its host may hold one more logged-in session follows the input's length.
    const bool hostHasRoom = size % 2 == 0;
    session->setLoginGate([hostHasRoom]() { return hostHasRoom; });

    char replies[65536];
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = at + piece <= size ? piece : size - at;
        if (send(client, data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            break;
        serve(4);
        peer.serve();
        if (reads) {
            ssize_t got;
            while ((got = recv(client, replies, sizeof(replies), MSG_DONTWAIT)) > 0)
                peer.readReplies(replies, static_cast<size_t>(got));
        }
        serve(2);
    }
    serve(8);
    peer.serve();
    serve(8);
    close(client);
    serve(8);
    if (!session.isNull()) {
        session->terminate();
        delete session.data();
    }
    serve(2);
    // What MKD and STOR made goes, so that every input starts from an empty folder.
    QDir root(fixture.root->path());
    if (!root.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        root.removeRecursively();
        QDir().mkpath(fixture.root->path());
    }
    return 0;
}
