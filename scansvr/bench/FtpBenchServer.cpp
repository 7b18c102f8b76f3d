// Runs the receiver's FTP server alone for upload benchmarks: root folder, port, login; ends on SIGTERM.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Common/FileNames.h"
#include "FtpServer.h"

int main(int argc, char* argv[])
{
    installFileNameCodec();
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ROOT PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    FtpServer server(nullptr, QString::fromLocal8Bit(argv[1]), QString(argv[2]).toInt(),
        QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), false, false);
    if (!server.isListening()) {
        std::fprintf(stderr, "not listening on port %s\n", argv[2]);
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
