// The IPP responder answers a real IPP client (ipptool) with its scripted URIs and status and records the request.
#include <gtest/gtest.h>

#include "ippresponder/IppResponder.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::IppResponder;

namespace {

// An ipptool test: Get-Printer-Attributes, the expected status, the URIs shown.
std::string writeIppTest(const kovrel_testing::TempDir& dir, const char* status)
{
    // ipptool puts the URI from its command line in place of $uri. The STATUS line makes the run
    // pass only when the reply carries that status, and DISPLAY prints the URIs so that a test can
    // search the output for them.
    const std::string path = dir.file("get.test");
    kovrel_testing::writeFile(path, std::string("{\n  OPERATION Get-Printer-Attributes\n"
                                                "  GROUP operation-attributes-tag\n"
                                                "  ATTR charset attributes-charset utf-8\n"
                                                "  ATTR naturalLanguage attributes-natural-language en\n"
                                                "  ATTR uri printer-uri $uri\n"
                                                "  STATUS ") +
                                        status + "\n  DISPLAY printer-uri-supported\n}\n");
    return path;
}

}  // namespace

TEST(IppResponder, AnswersIpptoolWithItsUris)
{
    IppResponder responder("127.0.0.1", 0, {"ipp://10.0.0.1/ipp/print", "ipps://10.0.0.1/ipp/print"});
    ASSERT_TRUE(responder.listening());
    kovrel_testing::TempDir dir("ippresponder");
    // Set before ipptool runs, as only later requests reach the file.
    responder.setRecordFile(dir.file("record"));
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(responder.port()) + "/ipp/print";
    std::string out;
    EXPECT_EQ(kovrel_testing::runProgram({"ipptool", "-T", kovrel_testing::grownSecondsArg(10), "-t", uri,
                                          writeIppTest(dir, "successful-ok")},
                                         &out),
              0)
        << out;
    // ipptool joins the values of one attribute with commas, so this one match shows that both
    // URIs came, in the order given.
    EXPECT_NE(out.find("ipp://10.0.0.1/ipp/print,ipps://10.0.0.1/ipp/print"), std::string::npos) << out;
    // No wait is needed: the responder records a request before it answers, and ipptool has
    // already exited.
    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, IPP_OP_GET_PRINTER_ATTRIBUTES);
    EXPECT_EQ(requests[0].resource, "/ipp/print");
    EXPECT_EQ(requests[0].printerUri, uri);
    // The same request read back from the file, which checks the line format from writer to
    // reader.
    const auto recorded = IppResponder::readRecordFile(dir.file("record"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].printerUri, uri);
}

TEST(IppResponder, ScriptedErrorStatus)
{
    // Covers the IPv6 branch of the constructor and a reply without printer-uri-supported, as the
    // URI list is empty.
    IppResponder responder("::1", 0, {}, IPP_STATUS_ERROR_NOT_FOUND);
    ASSERT_TRUE(responder.listening());
    kovrel_testing::TempDir dir("ippresponder");
    std::string out;
    // The brackets keep the colons of the address apart from the one before the port.
    const std::string uri = "ipp://[::1]:" + std::to_string(responder.port()) + "/";
    // The exit code is 0 although the reply is an error, because the test file names that very
    // status as the expected one.
    EXPECT_EQ(kovrel_testing::runProgram({"ipptool", "-T", kovrel_testing::grownSecondsArg(10), "-t", uri,
                                          writeIppTest(dir, "client-error-not-found")},
                                         &out),
              0)
        << out;
}
