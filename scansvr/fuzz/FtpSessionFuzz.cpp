// Fuzz target of a whole FTP session: the input is what a client sends on the control connection, in pieces, to a
// session serving a folder of its own over a loopback connection. Data connections it is asked for go to
// 127.0.0.1: run it in a network namespace of its own (unshare -n, with lo up).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "FtpRoot.h"
#include "FtpSession.h"

namespace {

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
    }

    QCoreApplication* app;
    QTemporaryDir* root;
    QTcpServer* listener;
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
    // The first byte: the size of the pieces the bytes go in, and whether the client reads its replies.
    const size_t piece = 1 + (data[0] & 0x3F);
    const bool reads = (data[0] & 0x40) == 0;

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(fixture.listener->serverPort());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        !fixture.listener->waitForNewConnection(5000))
        std::abort();
    QTcpSocket* control = fixture.listener->nextPendingConnection();
    QPointer<FtpSession> session =
        new FtpSession(control, FtpRoot(fixture.root->path()), QStringLiteral("admin"), QStringLiteral("pw"), nullptr);
    QObject::connect(session.data(), &FtpSession::closed, session.data(), &QObject::deleteLater);

    char replies[65536];
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = at + piece <= size ? piece : size - at;
        if (send(client, data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            break;
        serve(4);
        if (reads) {
            while (recv(client, replies, sizeof(replies), MSG_DONTWAIT) > 0) {
            }
        }
    }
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
