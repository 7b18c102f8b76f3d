// The private scheduler: starts in its own folder, takes queues and jobs,
// hands a raw job byte for byte to the socket printer, and stops cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/CupsdFixture.h"

namespace {

using kovrel_testing::CupsdFixture;
using kovrel_testing::SocketPrinter;

TEST(CupsdFixture, RawJobReachesTheSocketPrinter) {
    SocketPrinter printer;
    ASSERT_GT(printer.port(), 0);
    std::string socketPath;
    {
        // The inner scope destroys the fixture before the last check, while the printer, declared
        // outside, outlives the scheduler that sends to it.
        CupsdFixture cupsd;
        std::string error;
        ASSERT_TRUE(cupsd.start(&error)) << error;
        socketPath = cupsd.socketPath();
        EXPECT_GT(cupsd.port(), 0);
        std::string out;
        EXPECT_EQ(cupsd.run({"lpstat", "-r"}, &out), 0);
        EXPECT_EQ(out, "scheduler is running\n");

        // Without a "-P" option the queue has no PPD, so nothing converts the job.
        ASSERT_EQ(cupsd.run({"lpadmin", "-p", "raw", "-E", "-v", printer.uri()}, &out), 0) << out;
        const std::string file = cupsd.root() + "/job.txt";
        std::string payload = "first line\r\n";
        // Gives 8902 bytes: 12 for the first line, then 20 + 270 + 3600 + 5000 for the numbers 0
        // to 1999 with their separators. Lost or reordered parts would show, and so would a
        // changed "\r\n".
        for (int i = 0; i < 2000; ++i) payload += std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
        // The unnamed stream is closed at the end of this statement, so lp reads a complete file.
        std::ofstream(file) << payload;
        ASSERT_EQ(cupsd.run({"lp", "-d", "raw", "-o", "raw", "-t", "a title", file}, &out), 0) << out;
        // A fresh scheduler with an empty spool numbers its jobs from 1.
        EXPECT_EQ(CupsdFixture::jobIdFrom(out), 1) << out;
        ASSERT_TRUE(printer.waitForJobs(1, 30000)) << cupsd.errorLog();
        EXPECT_EQ(printer.jobs().at(0), payload);
        // The printer can have all the bytes before cupsd has finished with the job, so this is a
        // wait of its own.
        EXPECT_TRUE(cupsd.waitForIdle("raw", 10000));
        EXPECT_NE(cupsd.errorLog().find("[Job 1]"), std::string::npos);
        cupsd.stop();
        EXPECT_FALSE(cupsd.running());
        cupsd.run({"lpstat", "-r"}, &out);
        EXPECT_EQ(out, "scheduler is not running\n");
    }
    struct stat st;
    EXPECT_NE(stat(socketPath.c_str(), &st), 0) << "the folder is removed";
}

// As on a Debian machine: root administers queues; a user outside the
// SystemGroup (lpadmin) is refused over the local socket and may still print.
TEST(CupsdFixture, OnlyTheSystemGroupAdministersQueues) {
    if (getuid() != 0) GTEST_SKIP() << "another user's client needs root";
    SocketPrinter printer;
    CupsdFixture cupsd;
    std::string error;
    ASSERT_TRUE(cupsd.start(&error)) << error;
    std::string out;
    ASSERT_EQ(cupsd.run({"lpadmin", "-p", "raw", "-E", "-v", printer.uri()}, &out), 0) << out;
    // Clearing the supplementary groups matters: a membership of lpadmin kept from the caller
    // would still grant administration.
    const std::vector<std::string> nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto asNobody = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), nobody.begin(), nobody.end());
        return cupsd.run(argv, &out);
    };
    EXPECT_NE(asNobody({"lpadmin", "-p", "other", "-E", "-v", printer.uri()}), 0) << out;
    // A non-zero exit could have other causes; this text shows that the scheduler refused the
    // request.
    EXPECT_NE(out.find("Forbidden"), std::string::npos) << out;
    EXPECT_NE(asNobody({"lpadmin", "-x", "raw"}), 0) << out;
    EXPECT_NE(asNobody({"cupsdisable", "raw"}), 0) << out;
    const std::string file = cupsd.root() + "/job.txt";
    std::ofstream(file) << "a line\n";
    // The file belongs to root, so the other user needs the read bit whatever the umask was.
    chmod(file.c_str(), 0644);
    EXPECT_EQ(asNobody({"lp", "-d", "raw", "-o", "raw", file}), 0) << out;
    ASSERT_TRUE(printer.waitForJobs(1, 30000)) << cupsd.errorLog();
    cupsd.run({"lpstat", "-v"}, &out);
    // The exact list proves both refusals: "other" was not created and "raw" was not deleted.
    EXPECT_EQ(out, "device for raw: " + printer.uri() + "\n");
    EXPECT_EQ(cupsd.run({"lpadmin", "-x", "raw"}, &out), 0) << out;
}

TEST(CupsdFixture, JobIdFromLpAnswer) {
    EXPECT_EQ(CupsdFixture::jobIdFrom("request id is kz-12 (1 file(s))\n"), 12);
    // Cutting at the first dash would leave "queue-3", which atoi turns into 0.
    EXPECT_EQ(CupsdFixture::jobIdFrom("request id is my-queue-3 (1 file(s))\n"), 3);
    EXPECT_EQ(CupsdFixture::jobIdFrom("lp: error\n"), -1);
}

}  // namespace
