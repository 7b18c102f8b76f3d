// libbxdrv through a C host: the exported functions against the device simulator on 127.0.0.1:80.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ApiTestSupport.h"
#include "TiffFixtures.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace bxtest;
using bxsim::Delivery;
using bxsim::Job;
using bxsim::Reply;
using bxsim::Request;
using bxsim::StoredFile;

namespace {

// The constant exists for its initialiser: it registers the environment before main runs the
// tests, and googletest then owns the object and deletes it.
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Ends just before the length value. The tests use it in two ways: to build a complete expected
// head, and as the mark at which a received request is cut when the comparison should stop at the
// action line.
const std::string kSoapFields = "\r\nContent-Type: text/xml\r\nExpect: 100-continue\r\nContent-Length: ";

// The quotes belong to the field value. A path ending in "management/job" with the operation
// "OperateJob" gives a value ending in "management/job#OperateJob".
std::string vendorAction(const std::string& path, const std::string& op)
{
    return "SoapAction: \"http://www.kovrel.example" + path + "#" + op + "\"";
}

// Returns an empty string for a well-formed document and the parser's own messages for a broken
// one, so that comparing the result with "" prints the reason when a test fails. The document goes
// in on standard input, which is what the "-" argument stands for.
std::string lint(const std::string& doc)
{
    std::string out;
    return kovrel_testing::runProgram({"xmllint", "--noout", "-"}, &out, doc) == 0 ? "" : out;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Sets the name, the mode and the content read from path; the content type, page count and address
// keep the defaults of StoredFile.
StoredFile tiffFile(const std::string& name, const std::string& path, const std::string& mode)
{
    StoredFile f;
    f.name = name;
    f.colorMode = mode;
    const auto bytes = fileBytes(path);
    f.data.assign(bytes.begin(), bytes.end());
    return f;
}

}  // namespace

TEST(Layout, RecordsAsACompilerOfTheHostSeesThem)
{
    char report[4096];
    EXPECT_EQ(bxhost_layout_errors(report, sizeof report), 0) << report;
}

// The outputs start with values the library has no reason to write (77, bytes of 0x5a, 42).
// Finding them unchanged shows that the null test comes before any store, even before
// getLatestImage sets its count to 0.
TEST(NullHandle, EveryFunctionRefusesIt)
{
    ASSERT_NE(api().lib, nullptr);
    BXParams params;
    bxhost_default_params(&params);
    JobState state = static_cast<JobState>(77);
    EXPECT_EQ(api().startScan(nullptr, &params, &state), -1);
    EXPECT_EQ(api().getJobStatus(nullptr, &state), -1);
    EXPECT_EQ(state, static_cast<JobState>(77));
    JobStateEx ex;
    std::memset(&ex, 0x5a, sizeof ex);
    EXPECT_EQ(api().getJobStatusEx(nullptr, &ex), -1);
    // memset put 0x5a into each byte, so an untouched 32-bit field reads 0x5a5a5a5a.
    EXPECT_EQ(ex.pages, 0x5a5a5a5au);
    EXPECT_EQ(api().abortScan(nullptr), 0);
    int count = 42;
    EXPECT_EQ(api().getLatestImage(nullptr, "/tmp/", &count), nullptr);
    EXPECT_EQ(count, 42);
    api().freeBXHandle(nullptr);
}

class Scan : public ApiTest {
protected:
    // Starts a job with the host's default parameters. The call must return 0 even when the device
    // refuses the job, because the return value reports just a null handle; the outcome is in
    // state, which starts at 99 so that a missing store cannot pass for a real state.
    JobState start()
    {
        BXParams params;
        bxhost_default_params(&params);
        JobState state = static_cast<JobState>(99);
        EXPECT_EQ(api().startScan(handle(), &params, &state), 0);
        return state;
    }
};

TEST_F(Scan, HandleAsksForTheDeviceInformation)
{
    void* h = nullptr;
    const std::string log = captured([&] { h = api().getBXHandle("127.0.0.1"); });
    ASSERT_NE(h, nullptr);
    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = requests[0].body;
    // The whole request is compared, so the order and spelling of the header fields count too. The
    // length is worked out from the body that arrived, which leaves the content of the body to the
    // XML check below.
    EXPECT_EQ(requests[0].raw, "POST /ssm/Management/Anonymous/StatusConfig HTTP/1.1\r\n" +
                                   vendorAction("/2003/12/ssm/management/statusConfig", "GetAttribute") +
                                   kSoapFields + std::to_string(body.size()) + "\r\nHost: 127.0.0.1\r\n\r\n" + body);
    EXPECT_EQ(lint(body), "");
    EXPECT_NE(log.find("[bxdrv][Info]"), std::string::npos);
    // The search text starts at the colon because the line's prefix is not part of what this test
    // fixes.
    EXPECT_NE(log.find(": \nDevice information: \n            name: BX-Sim \n            oid: 1.3.6.1.4.1.64023.7.1 \n"
                       "            version: 2.1.0 \n            sslStatus: Off \n\n"),
              std::string::npos)
        << log;
    // This test made the handle itself instead of through handle(), so it must free it as well.
    api().freeBXHandle(h);

    // maker gives the same kind of handle.
    BXDriverHandle* typed = nullptr;
    captured([&] { typed = api().maker("127.0.0.1"); });
    ASSERT_NE(typed, nullptr);
    api().freeBXHandle(typed);
}

TEST_F(Scan, ExistingMailBoxIsEmptiedWithoutAPause)
{
    sim.addMailBox(5, "other");
    sim.addMailBox(200, "kovrel");
    // Two files leave their address empty and one carries an absolute address with a host. The
    // DELETE targets checked below must come out in the same form for both kinds, a path starting
    // at /dav.
    sim.setFiles(200, {StoredFile{"a", "image/tiff", "Color", "1", "", "A"},
                       StoredFile{"b", "image/tiff", "Gray", "1", "http://127.0.0.1/dav/box-200/b", "B"},
                       StoredFile{"c", "image/tiff", "Mono", "1", "", "C"}});
    handle();
    JobState state;
    const std::string log = captured([&] { state = start(); });
    EXPECT_EQ(state, Completed);
    // One lookup, one listing, one DELETE for each of the three files, then the job. The job must
    // come last, or the clearing could remove its result. The attribute request made for the
    // handle is expected not to be in this list.
    EXPECT_EQ(sim.ops(), (std::vector<std::string>{"GetMailBox", "PROPFIND", "DELETE", "DELETE", "DELETE",
                                                   "ExecuteJobTemplate"}));
    EXPECT_TRUE(sim.files(200).empty());
    EXPECT_NE(log.find(": clear all files of box 200\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("mailbox not exists"), std::string::npos);
    EXPECT_NE(log.find(": execScanJob successful.\n"), std::string::npos);
    EXPECT_NE(log.find(": execScanJob exit, state: 10  retStr: J1\n"), std::string::npos) << log;

    const auto requests = sim.requests();
    const std::string getBox = requests[0].body;
    EXPECT_EQ(requests[0].raw, "POST /ssm/Management/Anonymous/MailBox HTTP/1.1\r\n" +
                                   vendorAction("/2003/12/ssm/management/mailbox", "GetMailBox") + kSoapFields +
                                   std::to_string(getBox.size()) + "\r\nHost: 127.0.0.1\r\n\r\n" + getBox);
    EXPECT_EQ(requests[2].target, "/dav/box-200/a");
    EXPECT_EQ(requests[3].target, "/dav/box-200/b");
    // Indexes 1 to 4 are the listing and the three deletions; 0 is the mailbox lookup and 5 the
    // job start. These four carry their XML in a header field named Body and leave the real body
    // empty, so the XML check reads that field.
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_FALSE(requests[i].hasField("Content-Length"));
        EXPECT_EQ(requests[i].body, "");
        EXPECT_EQ(requests[i].field("Depth"), "1");
        EXPECT_EQ(lint(requests[i].field("Body")), "");
    }
    const Request& job = requests[5];
    // The 4 added to the position keeps the blank line that ends the head. The body is left out
    // here because it holds a creation time that changes from run to run; the checks below pick
    // its fixed parts.
    EXPECT_EQ(job.raw.substr(0, job.raw.find("\r\n\r\n") + 4),
              "POST /ssm/Management/Anonymous/JobTemplate/Execution HTTP/1.1\r\n" +
                  vendorAction("/2005/12/ssm/management/jobTemplate", "ExecuteJobTemplate") + kSoapFields +
                  std::to_string(job.body.size()) + "\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(lint(job.body), "");
    // The same identifier the device reported as its oid when the handle was made: the job
    // template repeats it.
    EXPECT_NE(job.body.find("<jt:MachineOID>1.3.6.1.4.1.64023.7.1</jt:MachineOID>"), std::string::npos);
    EXPECT_NE(job.body.find("<jt:BoxIdentifier>200</jt:BoxIdentifier>"), std::string::npos);
    EXPECT_NE(job.body.find("+08:00</jt:CreationDateTime>"), std::string::npos);
}

TEST_F(Scan, MissingMailBoxIsCreatedThenTheDeviceGetsItsPause)
{
    // A box with another number makes sure that the driver looks for box 200 and does not take any
    // existing box as its own.
    sim.addMailBox(5, "other");
    handle();
    JobState state;
    const std::string log = captured([&] { state = start(); });
    EXPECT_EQ(state, Completed);
    EXPECT_EQ(sim.ops(), (std::vector<std::string>{"GetMailBox", "AddMailBox", "ExecuteJobTemplate"}));
    EXPECT_EQ(sim.mailBoxes().at(200), "kovrel");
    EXPECT_NE(log.find(": mailbox not exists, creating mail box\n"), std::string::npos);
    const auto requests = sim.requests();
    // 16 seconds of the test clock (100 ms each here) pass before the job starts.
    EXPECT_GE(requests[2].at - requests[1].at, std::chrono::milliseconds(1600));
    const std::string add = requests[1].body;
    EXPECT_EQ(requests[1].raw, "POST /ssm/Management/Anonymous/MailBox HTTP/1.1\r\n" +
                                   vendorAction("/2003/12/ssm/management/mailbox", "AddMailBox") + kSoapFields +
                                   std::to_string(add.size()) + "\r\nHost: 127.0.0.1\r\n\r\n" + add);
    // Nothing in this body varies between runs, so it is compared byte for byte, including the
    // order of its elements.
    EXPECT_EQ(add, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
                   "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><AddMailBox "
                   "xmlns=\"http://www.kovrel.example/2003/12/ssm/management/mailbox\"><MailBox>"
                   "<Identifier>200</Identifier><Name>kovrel</Name><PasswordMode>None</PasswordMode>"
                   "<DocumentAutoDelete>false</DocumentAutoDelete><DocumentTimeLimitDelete>true"
                   "</DocumentTimeLimitDelete></MailBox></AddMailBox></soap:Body></soap:Envelope>");
}

TEST_F(Scan, DeviceWithoutAnIdentifierIsRefusedWithoutAnExchange)
{
    // Must come before handle(), because the driver asks for the attributes while the handle is
    // being made. The start is then refused from what the handle already knows: the request list
    // stays empty.
    sim.removeAttribute("ServiceIdentifier");
    handle();
    EXPECT_EQ(start(), ConnectionRefused);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(Scan, RefusedJobStartsKeepTheJobId)
{
    // printsReply says whether the log must show the status line of the device's reply. In the
    // table that holds for the 500 and 503 replies, but not for 401, for silence or for a body
    // that is not XML.
    struct Case {
        const char* name;
        Reply reply;
        JobState state;
        bool printsReply;
    };
    auto reply = [](int status, const std::string& subcode = "") {
        Reply r;
        r.status = status;
        r.subcode = subcode;
        return r;
    };
    Reply silent;
    silent.delivery = Delivery::Silent;
    Reply badXml;
    badXml.hasBody = true;
    // This body breaks off inside an element and must fail to parse. The one in noId below is
    // complete and merely lacks the job id, which the driver must treat as an accepted start.
    badXml.body = "<env:Envelope><unclosed>";
    Reply noId;
    noId.hasBody = true;
    noId.body = "<env:Envelope><env:Body><ExecuteJobTemplateResponse/></env:Body></env:Envelope>";
    const Case cases[] = {
        {"401", reply(401), Unauthorized, false},
        {"TooManyJobs", reply(500, "flt:TooManyJobs"), TooManyJobs, true},
        {"UsePlaten", reply(500, "flt:UsePlaten"), UsePlaten, true},
        {"InvalidJobFlow", reply(500, "flt:InvalidJobFlow"), InvalidJobFlow, true},
        {"ServiceIsProcessing", reply(500, "flt:ServiceIsProcessing"), ServiceIsProcessing, true},
        {"unknown subcode", reply(500, "flt:PaperJam"), UnknowError, true},
        {"503", reply(503), UnknowError, true},
        {"silence", silent, UnknowError, false},
        {"bad XML", badXml, UnknowError, false},
    };
    sim.addMailBox(200, "kovrel");
    handle();
    // Needed before the loop: it gives the handle a job id that the refused starts could wrongly
    // overwrite or clear.
    captured([&] { EXPECT_EQ(start(), Completed); });  // job J1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.script("ExecuteJobTemplate", c.reply);
        JobState state;
        const std::string out = captured([&] { state = start(); });
        EXPECT_EQ(state, c.state);
        // Looks for the status line itself, for example "HTTP/1.1 503". The silent and the
        // malformed case leave the status at the default of Reply, so for them the line with that
        // default must be absent.
        const bool printed = out.find("HTTP/1.1 " + std::to_string(c.reply.status)) != std::string::npos;
        EXPECT_EQ(printed, c.printsReply) << out;
        if (std::string(c.name) == "bad XML") {
            EXPECT_NE(out.find("[bxdrv][Error]"), std::string::npos) << out;
        }
    }
    // The job id is still J1: a cancel asks for it and the device names it.
    sim.clearRequests();
    char aborted = 0;
    captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 1);
    ASSERT_EQ(sim.ops(), std::vector<std::string>{"OperateJob"});
    EXPECT_NE(sim.requests()[0].body.find("<Cancel>J1</Cancel>"), std::string::npos);

    // An accepted start without a job id gives Completed and an empty id.
    sim.script("ExecuteJobTemplate", noId);
    // The contrast to the loop above: a refused start leaves the old id in place, while an
    // accepted one replaces it even when the new id is empty.
    captured([&] { EXPECT_EQ(start(), Completed); });
    sim.clearRequests();
    captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 0);
    // With an empty id the cancel is answered without asking the device, so an empty request list
    // proves that J1 is gone.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(Scan, CancelNamesTheJobOrNot)
{
    sim.addMailBox(200, "kovrel");
    handle();
    // No job started: nothing to cancel, nothing asked.
    char aborted = 1;
    const std::string log = captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 0);
    EXPECT_NE(log.find(": abort scan, jobid: \n"), std::string::npos) << log;
    EXPECT_TRUE(sim.requests().empty());

    // The ampersand tests both directions: the id has to be unescaped when it is read from the
    // start reply and escaped again in the cancel request, as the body check below expects.
    sim.setNextJob("J&1", Job{});
    captured([&] { EXPECT_EQ(start(), Completed); });
    sim.clearRequests();
    captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 1);
    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/ssm/Management/Anonymous/Job");
    // Cutting at kSoapFields leaves the request line and the action; the length and the body are
    // not part of this comparison.
    EXPECT_EQ(requests[0].raw.substr(0, requests[0].raw.find(kSoapFields)),
              "POST /ssm/Management/Anonymous/Job HTTP/1.1\r\n" +
                  vendorAction("/2003/12/ssm/management/job", "OperateJob"));
    EXPECT_NE(requests[0].body.find("<OperateJob xmlns=\"http://www.kovrel.example/2003/12/ssm/management/job\">"
                                    "<Cancel>J&amp;1</Cancel></OperateJob>"),
              std::string::npos)
        << requests[0].body;
    EXPECT_EQ(lint(requests[0].body), "");

    // The answer is given here as XML text, so its ampersand is already escaped. A device that
    // names another job has not cancelled ours, and the result is 0.
    sim.setCancelAnswer("J&amp;2");
    captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 0);
    // The right id followed by a space also counts as another job: the comparison is exact and
    // nothing is trimmed.
    sim.setCancelAnswer("J&amp;1 ");
    captured([&] { aborted = api().abortScan(handle()); });
    EXPECT_EQ(aborted, 0);
}

TEST_F(Scan, JobStateWords)
{
    struct Case {
        const char* word;
        JobState state;
    };
    sim.addMailBox(200, "kovrel");
    handle();
    captured([&] { start(); });
    // Two words, retained and completed, lead to the same state. The device's own word "unknow"
    // and the made-up "exploded" both give UnknowError, and for the made-up one the log must also
    // show an error.
    for (const Case& c : {Case{"processing", Processing}, Case{"paused", Paused}, Case{"retained", Completed},
                          Case{"completed", Completed}, Case{"completedWithError", CompletedWithError},
                          Case{"canceledBySystem", CanceledBySystem}, Case{"unknow", UnknowError},
                          Case{"exploded", UnknowError}}) {
        Job job;
        job.state = c.word;
        // Rewrites job J1, the one started above, so that each round's query finds the same id
        // with a new state word.
        sim.setJob("J1", job);
        JobState state = static_cast<JobState>(99);
        const std::string log = captured([&] { EXPECT_EQ(api().getJobStatus(handle(), &state), 0); });
        EXPECT_EQ(state, c.state) << c.word;
        if (std::string(c.word) == "exploded") {
            EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        }
    }
    const auto requests = sim.requests();
    const Request& last = requests.back();
    EXPECT_EQ(last.op, "GetJobList");
    EXPECT_EQ(last.raw.substr(0, last.raw.find(kSoapFields)),
              "POST /ssm/Management/Anonymous/Job HTTP/1.1\r\n" +
                  vendorAction("/2003/12/ssm/management/job", "GetJobList"));
    EXPECT_NE(last.body.find("<JobID>J1</JobID>"), std::string::npos);
    EXPECT_EQ(lint(last.body), "");
    // An unusable answer: the state is unknown.
    Reply bad;
    bad.hasBody = true;
    bad.body = "Server busy";
    sim.script("GetJobList", bad);
    // Starts at Completed, a value the unusable answer must replace; a call that left state alone
    // would fail the check.
    JobState state = Completed;
    captured([&] { api().getJobStatus(handle(), &state); });
    EXPECT_EQ(state, UnknowError);
}

TEST_F(Scan, ExtendedStatusAsksTheCompletedListOnlyForFinishedJobs)
{
    sim.addMailBox(200, "kovrel");
    handle();
    Job active;
    active.state = "processing";
    active.pages = 2;
    sim.setNextJob("J7", active);
    captured([&] { start(); });

    sim.clearRequests();
    JobStateEx ex;
    EXPECT_EQ(api().getJobStatusEx(handle(), &ex), 0);
    // The simulator records this query under a name of its own. On the wire it carries the same
    // GetJobList action as the plain status query, as the check of the head below shows.
    EXPECT_EQ(sim.ops(), std::vector<std::string>{"GetJobListEx"});
    EXPECT_EQ(ex.jobState, Processing);
    EXPECT_STREQ(ex.jobName, "Kovrel Scan2MailBox");
    EXPECT_EQ(ex.pages, 2u);
    const Request first = sim.requests()[0];
    EXPECT_NE(first.body.find("<ListType>active</ListType>"), std::string::npos);
    EXPECT_NE(first.body.find("<JobID>J7</JobID>"), std::string::npos);
    EXPECT_EQ(first.raw.substr(0, first.raw.find(kSoapFields)),
              "POST /ssm/Management/Anonymous/Job HTTP/1.1\r\n" +
                  vendorAction("/2003/12/ssm/management/job", "GetJobList"));
    EXPECT_EQ(lint(first.body), "");

    Job done;
    done.state = "retained";
    done.pages = 3;
    done.blankPages = 1;
    done.documentId = 44;
    done.stateReason = "JobCompleted";
    sim.setJob("J7", done);
    sim.clearRequests();
    // Filled with a pattern so that a field the second answer does not set cannot pass with a
    // value left from the first query.
    std::memset(&ex, 0x5a, sizeof ex);
    EXPECT_EQ(api().getJobStatusEx(handle(), &ex), 0);
    // The active list is asked first and the completed list second. For the job that was still
    // processing, the first answer was enough and the second request was not sent.
    EXPECT_EQ(sim.ops(), (std::vector<std::string>{"GetJobListEx", "GetJobListEx"}));
    EXPECT_NE(sim.requests()[1].body.find("<ListType>completed</ListType>"), std::string::npos);
    EXPECT_EQ(ex.jobState, Completed);
    EXPECT_EQ(ex.pages, 3u);
    EXPECT_EQ(ex.blankPages, 1u);
    EXPECT_EQ(ex.mboxInfo.number, 200u);
    EXPECT_EQ(ex.mboxInfo.documentID, 44u);
    EXPECT_STREQ(ex.stateReason, "JobCompleted");
    EXPECT_STREQ(ex.jobType, "Scan");

    // Neither list names the job: both asked, all 164 bytes zero.
    Reply none;
    none.hasBody = true;
    none.body = "<env:Envelope/>";
    // Scripted twice because two queries follow: one for the active list and, since that does not
    // name the job, one for the completed list.
    sim.script("GetJobListEx", none);
    sim.script("GetJobListEx", none);
    sim.clearRequests();
    std::memset(&ex, 0x5a, sizeof ex);
    api().getJobStatusEx(handle(), &ex);
    const JobStateEx zero{};
    // Compares the record as a block instead of field by field. Because it was filled with 0x5a
    // beforehand, a single byte that is not cleared makes the test fail.
    EXPECT_EQ(std::memcmp(&ex, &zero, sizeof ex), 0);
    EXPECT_EQ(sim.ops().size(), 2u);
}

TEST_F(Scan, SilentDeviceStillGivesAHandle)
{
    Reply silent;
    silent.delivery = Delivery::Silent;
    sim.script("GetAttribute", silent);
    void* h = nullptr;
    const std::string log = captured([&] { h = api().getBXHandle("127.0.0.1"); });
    ASSERT_NE(h, nullptr);
    EXPECT_NE(log.find("on_read, "), std::string::npos) << log;
    sim.clearRequests();
    BXParams params;
    bxhost_default_params(&params);
    JobState state = UnknowError;
    captured([&] { EXPECT_EQ(api().startScan(h, &params, &state), 0); });
    // The handle exists but holds no device information, so a start ends like the one for a device
    // without an identifier: refused, with no request sent.
    EXPECT_EQ(state, ConnectionRefused);
    EXPECT_TRUE(sim.requests().empty());
    api().freeBXHandle(h);
}

class Fetch : public ApiTest {
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        // A skip or fatal failure in the base SetUp returns to this function instead of ending it.
        // Without the test, the lines below would use a simulator that may not be ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        sim.addMailBox(200, "kovrel");
        // The closing slash makes the destination a folder, in which the driver names the file
        // itself. A destination without it is taken as the file's own name, as the huge download
        // test relies on.
        dest = dir.path() + "/";
    }

    // Passes on the block exactly as the library returned it, so a test that gets records must
    // release them with free. The log is handed over just when a pointer for it is given.
    DavFile* fetch(int* count, std::string* log = nullptr)
    {
        handle();
        DavFile* pages = nullptr;
        const std::string out = captured([&] { pages = api().getLatestImage(handle(), dest.c_str(), count); });
        if (log != nullptr)
            *log = out;
        return pages;
    }

    kovrel_testing::TempDir dir{"bxdrv-fetch"};
    std::string dest;
};

TEST_F(Fetch, NewestFileBecomesPageRecords)
{
    kovrel_testing::TempDir src("bxdrv-src");
    ASSERT_TRUE(writeTiff(src.file("plain.tif"), {colourPage(100, 50, 0), colourPage(100, 50, 1),
                                                  colourPage(100, 50, 2)}));
    // The pages are compressed with LZW so that the download has to be decoded; comparing with the
    // fixture's rows would prove less on uncompressed data.
    ASSERT_TRUE(tiffcp(src.file("plain.tif"), src.file("scan.tif"), "lzw"));
    const TestPage first = colourPage(100, 50, 0);
    // The first entry is not a TIFF, so choosing the wrong file would give no pages at all instead
    // of wrong ones.
    sim.setFiles(200, {StoredFile{"older", "image/tiff", "Color", "1", "", "not a tiff"},
                       tiffFile("scan01", src.file("scan.tif"), "Color")});
    int count = -1;
    std::string log;
    DavFile* pages = fetch(&count, &log);
    ASSERT_NE(pages, nullptr) << log;
    ASSERT_EQ(count, 3);
    EXPECT_EQ(sim.ops(), (std::vector<std::string>{"PROPFIND", "GET"}));
    EXPECT_EQ(sim.requests()[1].target, "/dav/box-200/scan01");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(pages[i].filename), std::to_string(i));
        EXPECT_EQ(pages[i].pages, 1);
        EXPECT_EQ(pages[i].colorMode, BX_Color);
        EXPECT_EQ(std::string(pages[i].localHref), dest + "scan01-" + std::to_string(i) + ".dat");
        const auto bytes = fileBytes(pages[i].localHref);
        // 100 x 50 pixels at 3 bytes each.
        ASSERT_EQ(bytes.size(), 15000u);
        if (i == 0) {
            // The fixture stores a pixel as red, green, blue and the page file holds blue, green,
            // red, so the first three bytes appear in reverse.
            EXPECT_EQ(bytes[0], first.rows[2]);  // blue
            EXPECT_EQ(bytes[1], first.rows[1]);  // green
            EXPECT_EQ(bytes[2], first.rows[0]);  // red
        }
    }
    free(pages);
    EXPECT_TRUE(exists(dest + "scan01.tiff"));
    EXPECT_FALSE(exists(dest + "older.tiff"));
    // Both listed files are logged; the downloaded one with its local path.
    EXPECT_NE(log.find("filename: older \n"), std::string::npos);
    EXPECT_NE(log.find("localHref: " + dest + "scan01.tiff \n"), std::string::npos) << log;
    EXPECT_NE(log.find("nTotalFrame: 3"), std::string::npos);
}

TEST_F(Fetch, MonoAndGreyPagesKeepTheirStoredLayout)
{
    kovrel_testing::TempDir src("bxdrv-src");
    ASSERT_TRUE(writeTiff(src.file("m.tif"), {monoPage(10, 4, 0)}));
    ASSERT_TRUE(tiffcp(src.file("m.tif"), src.file("g4.tif"), "g4"));
    sim.setFiles(200, {tiffFile("mono", src.file("g4.tif"), "Mono")});
    int count = 0;
    DavFile* pages = fetch(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(fileBytes(pages[0].localHref), monoPage(10, 4, 0).rows);
    // Ten one-bit pixels need 10 / 8, rounded up to 2 bytes a row; four rows make 8. The G4
    // compression of the download must not show in the page file.
    EXPECT_EQ(fileBytes(pages[0].localHref).size(), 8u);
    // Has to happen before the second fetch, which puts a new block into the same pointer.
    free(pages);

    ASSERT_TRUE(writeTiff(src.file("g.tif"), {greyPage(12, 9, 0)}));
    sim.setFiles(200, {tiffFile("grey", src.file("g.tif"), "Gray")});
    pages = fetch(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(fileBytes(pages[0].localHref), greyPage(12, 9, 0).rows);
    free(pages);
}

TEST_F(Fetch, NothingToReturn)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool logsError;
    };
    Reply notFound;
    notFound.status = 404;
    Reply cut;
    cut.delivery = Delivery::Cut;
    cut.cutAfter = 10;
    Reply badListing;
    badListing.hasBody = true;
    badListing.body = "<d:multistatus><d:response>";
    // A TIFF starts with the byte-order mark II or MM, so a run of the letter T is refused on
    // opening.
    const std::string tiffBytes(300, 'T');
    // The cases share one simulator and run in this order. The first needs the box as SetUp left
    // it, empty, and the last removes the box that the others fill. The file that is not a TIFF
    // expects no error line, because tiff2RGB reports it with a plain message on standard output.
    const Case cases[] = {
        {"empty mailbox", [] {}, false},
        {"error page", [&] {
             sim.setFiles(200, {StoredFile{"doc", "image/tiff", "Color", "1", "", tiffBytes}});
             sim.script("GET", notFound);
         }, true},
        {"cut download", [&] {
             sim.setFiles(200, {StoredFile{"doc", "image/tiff", "Color", "1", "", tiffBytes}});
             sim.script("GET", cut);
         }, true},
        {"unreadable listing", [&] { sim.script("PROPFIND", badListing); }, true},
        {"no colour mode", [&] { sim.setFiles(200, {StoredFile{"doc", "image/tiff", "", "1", "", tiffBytes}}); },
         true},
        {"not a tiff", [&] { sim.setFiles(200, {StoredFile{"doc", "image/tiff", "Color", "1", "", tiffBytes}}); },
         false},
        {"address without /dav", [&] {
             sim.setFiles(200, {StoredFile{"doc", "image/tiff", "Color", "1", "http://127.0.0.1/box/doc", "x"}});
         }, true},
        {"no mailbox (an error page for a listing)", [&] { sim.removeMailBox(200); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int count = -1;
        std::string log;
        EXPECT_EQ(fetch(&count, &log), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(log.find("[bxdrv][Error]") != std::string::npos, c.logsError) << log;
    }
}

TEST_F(Fetch, DisplayNamesStayInsideTheDestination)
{
    kovrel_testing::TempDir outer("bxdrv-outer");
    // The destination lies one level inside a folder the test owns, so a file that climbs out of
    // it lands where the test can look for it.
    const std::string inner = outer.path() + "/in/";
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    dest = inner;
    // The local name is the display name, a dot and the second half of the content type. With
    // "../x" that leads to x.tiff in the outer folder; with "image/../../y" the path reads
    // in/x./../../y, which ends at y in the outer folder.
    for (const std::pair<std::string, std::string>& bad :
         {std::pair<std::string, std::string>{"../x", "image/tiff"}, {"x", "image/../../y"}, {".", "x/"}}) {
        sim.setFiles(200, {StoredFile{bad.first, bad.second, "Color", "1", "/dav/box-200/doc", "II*\0"}});
        int count = -1;
        std::string log;
        EXPECT_EQ(fetch(&count, &log), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        EXPECT_EQ(sim.ops().back(), "PROPFIND");  // nothing downloaded
        EXPECT_FALSE(exists(outer.file("x.tiff")));
        EXPECT_FALSE(exists(outer.file("y")));
    }
}

TEST_F(Fetch, HugeTrickledDownloadArrivesWholeWithFlatMemory)
{
    StoredFile big;
    big.name = "big";
    // 500 MiB that the simulator generates by position, so the test needs no copy of the content
    // to compare with. In pieces of 50 MiB this makes ten, with nine pauses between them, 4.5 s in
    // all.
    big.generatedSize = 500ull << 20;
    sim.setFiles(200, {big});
    Reply slow;
    slow.delivery = Delivery::Trickle;
    // Each pause a third of the 1.5 s silence limit of the test clock, room
    // enough for a loaded machine; the nine pauses together outlast the limit.
    slow.chunk = 50u << 20;
    slow.pauseMs = 500;
    sim.script("GET", slow);
    // VmHWM is the highest resident size the process has reached, in kB. The number is read from
    // behind the six characters of the label; strtol skips the blanks and stops at the unit.
    auto peakKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::strtol(line.c_str() + 6, nullptr, 10);
        return 0L;
    };
    // Called before the first reading so that the memory for the handle is not counted as part of
    // the download.
    handle();
    const long before = peakKb();
    dest = dir.file("big.bin");
    int count = -1;
    EXPECT_EQ(fetch(&count), nullptr);  // not a TIFF: whole, but no pages
    EXPECT_EQ(count, 0);
    // 64 MiB is far below the 500 MiB received, so a download collected in memory before it is
    // written would exceed it.
    EXPECT_LT(peakKb() - before, 64 * 1024) << "kB of peak memory added";
    std::ifstream in(dest, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t offset = 0;
    // The file size stands for "no wrong byte": real offsets are smaller. The inner loop stops
    // comparing once this changes, which keeps the first mismatch.
    std::uint64_t firstWrong = big.generatedSize;
    // A last read that comes up short sets the stream to failed but still delivers bytes; the test
    // of gcount lets the loop handle them before it ends.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n && firstWrong == big.generatedSize; ++i)
            if (static_cast<unsigned char>(buf[i]) != bxsim::patternByte(offset + i))
                firstWrong = offset + i;
        offset += n;
    }
    EXPECT_EQ(offset, big.generatedSize);
    EXPECT_EQ(firstWrong, big.generatedSize) << "first wrong byte";
}
