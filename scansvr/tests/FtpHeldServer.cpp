// The receiver's FTP server for the tests that kill it in the middle of a commit: it holds every commit at one step
// and prints "held" once a file waits there, on file systems that lack what the faults say.
//   scansvr_ftp_held_server ROOT PORT STEP [FAULT...]
// STEP: prepare, hidden-named, older-kept, named, folder-synced; FAULT: no-tmpfile, no-rename-flags, no-hard-links.
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "Common/FileNames.h"
#include "FtpServer.h"
#include "FtpTestSeam.h"

int main(int argc, char* argv[])
{
    installFileNameCodec();
    using Step = FtpTestSeam::Step;
    using Fault = FtpTestSeam::Fault;
    const std::map<std::string, Step> steps{{"prepare", Step::Prepare},
                                            {"hidden-named", Step::HiddenNamed},
                                            {"older-kept", Step::OlderKept},
                                            {"named", Step::Named},
                                            {"folder-synced", Step::FolderSynced}};
    const std::map<std::string, Fault> faults{{"no-tmpfile", Fault::NoTmpFile},
                                              {"no-rename-flags", Fault::NoRenameFlags},
                                              {"no-hard-links", Fault::NoHardLinks}};
    QCoreApplication app(argc, argv);
    if (argc < 4 || steps.count(argv[3]) == 0) {
        std::fprintf(stderr, "usage: %s ROOT PORT STEP [FAULT...]\n", argv[0]);
        return 2;
    }
    for (int i = 4; i < argc; ++i) {
        if (faults.count(argv[i]) == 0)
            return 2;
        FtpTestSeam::setFault(faults.at(argv[i]), true);
    }
    const Step step = steps.at(argv[3]);
    FtpTestSeam::setHold(step, true);
    FtpServer server(nullptr, QString::fromLocal8Bit(argv[1]), QString(argv[2]).toInt(), "admin", "s3cret", false,
                     false);
    if (!server.isListening())
        return 1;
    std::printf("listening\n");
    std::fflush(stdout);
    std::thread([step]() {
        while (!FtpTestSeam::waitHeld(step, 1000)) {
        }
        std::printf("held\n");
        std::fflush(stdout);
    }).detach();
    return app.exec();
}
