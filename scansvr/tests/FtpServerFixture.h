// The FTP server of one test on 127.0.0.1 with a root folder of its own, what it announced, and the clients that
// talk to it: curl, and Python's ftplib for hostile sequences (ftp_probe.py).
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FtpServer.h"
#include "testing/TempDir.h"

namespace ftp_test {

extern const char* const kUser;
extern const char* const kPassword;

// Names in a folder, sorted; hidden ones included.
std::set<std::string> names(const std::string& folder);

class FtpServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A test that fails leaves no fault injected and no step held.
    void TearDown() override;

    void startServer(const QString& root, const QString& user = kUser, const QString& password = kPassword);

    std::string url(const std::string& path) const { return "ftp://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string local(const std::string& name) const { return m_dir.file("local/" + name); }
    QString stored(const std::string& path) const { return QString::fromStdString(m_root + path); }

    // curl with the login and these arguments; its status, its output in *out.
    int curl(std::vector<std::string> args, std::string* out = nullptr);
    // ftp_probe.py with these arguments; its output.
    std::string probe(const std::vector<std::string>& args);
    // Waits until n batches have ended; a failure names the count.
    ::testing::AssertionResult waitBatches(size_t n);

    kovrel_testing::TempDir m_dir;
    std::string m_root;
    int m_port = 0;
    std::unique_ptr<FtpServer> m_server;
    QStringList m_files;
    std::vector<bool> m_batches;
    // When each batch ended, in milliseconds since the epoch.
    std::vector<long long> m_batchEndMs;
    QStringList m_peers;
    // How many logged-in sessions have ended (each after its batch, if any, ended).
    int m_loggedInEnded = 0;
};

}  // namespace ftp_test
