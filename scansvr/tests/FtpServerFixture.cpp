// The FTP server of one test on 127.0.0.1 with a root folder of its own, what it announced, and its clients.
#include "FtpServerFixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "FtpTestSeam.h"
#include "TestSupport.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace ftp_test {

// curl() logs in with this pair even when startServer() was given another user or password.
const char* const kUser = "admin";
const char* const kPassword = "s3cret";

// A folder that cannot be opened gives an empty set, just as an empty folder does.
std::set<std::string> names(const std::string& folder)
{
    std::set<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                found.insert(name);
        }
        closedir(d);
    }
    return found;
}

void FtpServerTest::SetUp()
{
    FtpTestSeam::reset();
    scansvr_test::ensureApp();
    m_root = m_dir.file("root");
    mkdir(m_root.c_str(), 0755);
    // Kept beside the root, not in it, so the client's own files never show up among the stored
    // ones.
    mkdir(m_dir.file("local").c_str(), 0755);
    startServer(QString::fromStdString(m_root));
}

void FtpServerTest::TearDown()
{
    FtpTestSeam::reset();
}

void FtpServerTest::startServer(const QString& root, const QString& user, const QString& password)
{
    // Ends any earlier server first, and the null pointer lets the loop below make its first
    // attempt. What earlier servers announced stays in the lists.
    m_server.reset();
    // A port found free may be taken by a test running beside this one before the server listens on it.
    for (int attempt = 0; attempt < 5 && (!m_server || !m_server->isListening()); ++attempt) {
        m_port = scansvr_test::freePort();
        m_server = std::make_unique<FtpServer>(nullptr, root, m_port, user, password, false, false);
    }
    // On failure this leaves only startServer(), with no signal connected; a test that calls it
    // directly runs on.
    ASSERT_TRUE(m_server->isListening());
    QObject::connect(m_server.get(), &FtpServer::uploadfinnished, [this](const QString& path) { m_files << path; });
    QObject::connect(m_server.get(), &FtpServer::uploadAllFinnished, [this](bool ok) {
        m_batches.push_back(ok);
        // Pushed together with the result, so the same index in both vectors means the same batch.
        m_batchEndMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    });
    QObject::connect(m_server.get(), &FtpServer::newPeerIp, [this](const QString& ip) { m_peers << ip; });
    QObject::connect(m_server.get(), &FtpServer::loggedInSessionEnded, [this](int) { ++m_loggedInEnded; });
}

int FtpServerTest::curl(std::vector<std::string> args, std::string* out)
{
    // The caller's arguments come after these defaults; -sS hides the progress meter but keeps
    // error messages.
    std::vector<std::string> argv{"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(30), "-u",
                                  std::string(kUser) + ":" + kPassword};
    argv.insert(argv.end(), args.begin(), args.end());
    return scansvr_test::runServed(argv, out);
}

std::string FtpServerTest::probe(const std::vector<std::string>& args)
{
    std::string out;
    scansvr_test::runServed(scansvr_test::pythonPeer("ftp_probe.py", 30, args), &out);
    return out;
}

::testing::AssertionResult FtpServerTest::waitBatches(size_t n)
{
    // The count runs over the whole test: after one batch has ended, waiting for the next takes
    // waitBatches(2), as waitBatches(1) already holds.
    return scansvr_test::waitFor(std::to_string(n) + " batches ended", [this, n]() { return m_batches.size() >= n; });
}

}  // namespace ftp_test
