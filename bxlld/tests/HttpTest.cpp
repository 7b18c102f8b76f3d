// HTTP exchanges and WebDAV file access against the device simulator on an ephemeral port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "AsyncHttpIO.h"
#include "Clock.h"
#include "DavXmlParse.h"
#include "FileManager.h"
#include "Limits.h"
#include "SoapRequests.h"
#include "Text.h"
#include "bxsim/BxSim.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using bxsim::BxSim;
using bxsim::Delivery;
using bxsim::Reply;
using bxsim::StoredFile;

namespace {

// Waits are shortened: a "second" of 100 ms (scaled and grown by the slowdown when it is set, at most a real one)
// makes the read limit 1.5 s.
std::chrono::milliseconds testSecond()
{
    return std::min(std::chrono::milliseconds(1000), kovrel_testing::grown(std::chrono::milliseconds(100)));
}

class ShortClock : public ::testing::Environment {
public:
    void SetUp() override { bxdrv::setSecond(testSecond()); }
};
const auto* const kClock = ::testing::AddGlobalTestEnvironment(new ShortClock);

// Runs f with standard output captured and returns what it wrote.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The test's record of an exchange, from the watch it hands the driver: its reads, the longest it went without one
// (from its start to the first read, between two reads, from the last one to its end), and whether it ended on the
// silence limit.
struct ClientRecord {
    std::chrono::steady_clock::time_point last;
    std::chrono::steady_clock::duration longest{0};
    long reads = 0;
    bool silent = false;

    long long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }

    static void watch(void* context, BXExchangeStep step)
    {
        auto* r = static_cast<ClientRecord*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (step == BXExchangeBegun) {
            *r = ClientRecord{};
        } else {
            r->longest = std::max(r->longest, now - r->last);
            r->reads += step == BXExchangeRead ? 1 : 0;
            r->silent = r->silent || step == BXExchangeSilent;
        }
        r->last = now;
    }
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closedPort()
{
    BxSim probe;
    EXPECT_TRUE(probe.start("127.0.0.1", 0));
    const std::uint16_t port = probe.port();
    probe.stop();
    return port;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.addMailBox(200, "kovrel");
        ASSERT_TRUE(sim.start("127.0.0.1", 0));
        io = std::make_shared<AsyncHttpIO>("127.0.0.1", std::to_string(sim.port()));
    }

    bxhttp::TextReply soap(const bxsoap::Operation& op, const std::string& body, bxhttp::error_code* ec = nullptr)
    {
        return bxsoap::exchange(*io, op, body, ec);
    }

    DavFile listed(const std::string& href, const std::string& name = "doc1",
                   const std::string& type = "image/tiff")
    {
        DavFile f{};
        bxdrv::copyText(f.href, href);
        bxdrv::copyText(f.filename, name);
        bxdrv::copyText(f.contentType, type);
        f.colorMode = BX_Color;
        return f;
    }

    BxSim sim;
    std::shared_ptr<AsyncHttpIO> io;
    kovrel_testing::TempDir dir{"bxdrv-http"};
};

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(HttpTest, SoapRequestGoesOutByteForByte)
{
    const std::string body = "<?xml version=\"1.0\"?><x/>";
    bxhttp::error_code ec;
    const auto reply = soap(bxsoap::kGetMailBox, body, &ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_NE(reply.body().find("<MailBox><Identifier>200</Identifier>"), std::string::npos);
    ASSERT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(sim.requests()[0].raw,
              "POST /ssm/Management/Anonymous/MailBox HTTP/1.1\r\n"
              "SoapAction: \"http://www.kovrel.example/2003/12/ssm/management/mailbox#GetMailBox\"\r\n"
              "Content-Type: text/xml\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nHost: 127.0.0.1\r\n\r\n" + body);
}

TEST_F(HttpTest, WebDavRequestsCarryThePropfindInAField)
{
    sim.setFiles(200, {StoredFile{"doc1.tif", "image/tiff", "Color", "1", "http://10.9.8.7/dav/box-200/doc1.tif",
                                  "DATA"}});
    FileManager<AsyncHttpIO> fm(200, io);
    EXPECT_EQ(fm.getTarget(), "/dav/box-200");
    const DavFileList files = fm.getFileList();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fm.delFile(files[0]), 0);
    DavFile again = listed("http://10.9.8.7/dav/box-200/doc1.tif");
    bxdrv::copyText(again.localHref, dir.file("got"));
    EXPECT_EQ(fm.saveFile(static_cast<const DavFile&>(again)), std::make_pair(404u, false));

    const std::string dav = "Content-Type: application/xml\r\nDepth: 1\r\nBody: " +
                            DavXmlParse::getFilesTemplate() + "\r\nHost: 127.0.0.1\r\n\r\n";
    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].raw, "PROPFIND /dav/box-200 HTTP/1.1\r\n" + dav);
    EXPECT_EQ(requests[1].raw, "DELETE /dav/box-200/doc1.tif HTTP/1.1\r\n" + dav);
    EXPECT_EQ(requests[2].raw, "GET /dav/box-200/doc1.tif HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(sim.files(200).empty());
}

TEST_F(HttpTest, TransportFailuresLeaveAnEmptyReplyAndTheNextExchangeWorks)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* step;
    };
    const std::uint16_t closed = closedPort();
    Reply silent;
    silent.delivery = Delivery::Silent;
    Reply cut;
    cut.hasBody = true;
    cut.body = std::string(5000, 'x');
    cut.delivery = Delivery::Cut;
    cut.cutAfter = 100;
    const Case cases[] = {
        {"nothing listening",
         [&] { io = std::make_shared<AsyncHttpIO>("127.0.0.1", std::to_string(closed)); }, "on_connect, "},
        {"silent device", [&] { sim.script("GetMailBox", silent); }, "on_read, "},
        {"cut reply", [&] { sim.script("GetMailBox", cut); }, "on_read, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io = std::make_shared<AsyncHttpIO>("127.0.0.1", std::to_string(sim.port()));
        c.arrange();
        bxhttp::error_code ec;
        bxhttp::TextReply reply;
        const std::string log = captured([&] { reply = soap(bxsoap::kGetMailBox, "<x/>", &ec); });
        EXPECT_TRUE(ec);
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("__fail__")), std::string::npos) << log;
        EXPECT_NE(log.find(c.step), std::string::npos) << log;
        if (std::string(c.name) != "cut reply") {
            EXPECT_EQ(reply.result_int(), 0);
            EXPECT_EQ(reply.body(), "");
        }
        // The same handle goes on normally (a handle for the closed port is pointed at the device).
        if (std::string(c.step) == "on_connect, ")
            io = std::make_shared<AsyncHttpIO>("127.0.0.1", std::to_string(sim.port()));
        ec = {};
        EXPECT_EQ(soap(bxsoap::kGetMailBox, "<x/>", &ec).result_int(), 200);
        EXPECT_FALSE(ec);
    }
}

TEST_F(HttpTest, SameHandleRecoversAfterATimeOut)
{
    Reply silent;
    silent.delivery = Delivery::Silent;
    sim.script("GetMailBox", silent);
    bxhttp::error_code ec;
    captured([&] { soap(bxsoap::kGetMailBox, "<x/>", &ec); });
    EXPECT_EQ(ec, boost::beast::error::timeout);
    for (int i = 0; i < 2; ++i) {
        ec = {};
        EXPECT_EQ(soap(bxsoap::kGetMailBox, "<x/>", &ec).result_int(), 200);
        EXPECT_FALSE(ec) << ec.message();
    }
}

TEST_F(HttpTest, InterimContinueThenTheFinalReply)
{
    Reply interim;
    interim.interim100 = true;
    sim.script("GetMailBox", interim);
    bxhttp::error_code ec;
    const auto reply = soap(bxsoap::kGetMailBox, "<x/>", &ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_NE(reply.body().find("GetMailBoxResponse"), std::string::npos);

    // The same for a downloaded file: the body reaches the file.
    sim.setFiles(200, {StoredFile{"doc1", "image/tiff", "Color", "1", "", "FILEBYTES"}});
    sim.script("GET", interim);
    FileManager<AsyncHttpIO> fm(200, io);
    DavFile f = listed("/dav/box-200/doc1");
    EXPECT_TRUE(fm.saveFile(dir.path() + "/", f));
    EXPECT_EQ(fileBytes(dir.file("doc1.tiff")), "FILEBYTES");
}

TEST_F(HttpTest, LongTrickledDownloadArrivesWhole)
{
    StoredFile big;
    big.name = "big";
    big.generatedSize = 24u << 20;
    sim.setFiles(200, {big});
    Reply slow;
    slow.delivery = Delivery::Trickle;
    // Each pause a third of the 1.5 s silence limit, room enough for a loaded
    // machine; the five pauses together outlast the limit.
    slow.chunk = 4u << 20;
    slow.pauseMs = 500;
    sim.script("GET", slow);
    FileManager<AsyncHttpIO> fm(200, io);
    DavFile f = listed("/dav/box-200/big", "big", "application/octet-stream");
    ASSERT_TRUE(fm.saveFile(dir.file("big.bin"), f));
    EXPECT_STREQ(f.localHref, dir.file("big.bin").c_str());
    const std::string got = fileBytes(dir.file("big.bin"));
    ASSERT_EQ(got.size(), big.generatedSize);
    for (std::size_t i = 0; i < got.size(); i += 4093)
        ASSERT_EQ(static_cast<unsigned char>(got[i]), bxsim::patternByte(i)) << i;
}

TEST_F(HttpTest, DownloadDestinations)
{
    sim.setFiles(200, {StoredFile{"doc1", "image/tiff", "Color", "1", "", "TIFF"},
                       StoredFile{"plain", "tiff", "Color", "1", "", "PLAIN"}});
    FileManager<AsyncHttpIO> fm(200, io);

    DavFile f = listed("/dav/box-200/doc1");
    ASSERT_TRUE(fm.saveFile(dir.path() + "/", f));
    EXPECT_EQ(bxdrv::fieldText(f.localHref), dir.path() + "/doc1.tiff");
    EXPECT_EQ(fileBytes(dir.file("doc1.tiff")), "TIFF");

    // A content type without "/" is the extension itself; no separator is added to the folder.
    DavFile p = listed("/dav/box-200/plain", "plain", "tiff");
    ASSERT_TRUE(fm.saveFile(dir.path(), p));
    EXPECT_EQ(bxdrv::fieldText(p.localHref), dir.path() + "plain.tiff");
    std::remove((dir.path() + "plain.tiff").c_str());

    // Not a folder: the text is the file's own path.
    DavFile g = listed("/dav/box-200/doc1");
    ASSERT_TRUE(fm.saveFile(dir.file("named.out"), g));
    EXPECT_EQ(fileBytes(dir.file("named.out")), "TIFF");
}

TEST_F(HttpTest, ErrorPageIsKeptButNotAccepted)
{
    FileManager<AsyncHttpIO> fm(200, io);
    DavFile f = listed("/dav/box-200/missing");
    bool ok = true;
    const std::string out = captured([&] { ok = fm.saveFile(dir.file("missing.tif"), f); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(fileBytes(dir.file("missing.tif")), "404 Not Found\n");
}

TEST_F(HttpTest, CutDownloadIsNotAccepted)
{
    sim.setFiles(200, {StoredFile{"doc1", "image/tiff", "Color", "1", "", std::string(10000, 'z')}});
    Reply cut;
    cut.delivery = Delivery::Cut;
    cut.cutAfter = 4000;
    sim.script("GET", cut);
    FileManager<AsyncHttpIO> fm(200, io);
    DavFile f = listed("/dav/box-200/doc1");
    std::pair<unsigned, bool> result;
    bxdrv::copyText(f.localHref, dir.file("cut.tif"));
    const std::string out = captured([&] { result = fm.saveFile(static_cast<const DavFile&>(f)); });
    EXPECT_EQ(result.first, 200u);
    EXPECT_FALSE(result.second);
    EXPECT_NE(out.find("partial message"), std::string::npos) << out;
    EXPECT_EQ(fileBytes(dir.file("cut.tif")), std::string(4000, 'z'));
}

TEST_F(HttpTest, NamesAndAddressesThatCannotBeUsedSendNothing)
{
    struct Case {
        const char* name;
        const char* href;
        const char* filename;
        const char* type;
    };
    const Case cases[] = {
        {"display name climbing out", "/dav/box-200/doc1", "../x", "image/tiff"},
        {"content type climbing out", "/dav/box-200/doc1", "doc1", "image/../../x"},
        {"name of the parent", "/dav/box-200/doc1", ".", ""},
        {"address without /dav", "http://10.0.0.1/files/doc1", "doc1", "image/tiff"},
    };
    kovrel_testing::TempDir outer("bxdrv-outer");
    const std::string dest = outer.path() + "/in/";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    FileManager<AsyncHttpIO> fm(200, io);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DavFile f = listed(c.href, c.filename, c.type);
        bool ok = true;
        const std::string log = captured([&] { ok = fm.saveFile(dest, f); });
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        EXPECT_FALSE(exists(outer.file("x")));
        EXPECT_FALSE(exists(outer.file("x.tiff")));
    }
    // A file that cannot be made locally is not asked for.
    DavFile f = listed("/dav/box-200/doc1");
    bxdrv::copyText(f.localHref, outer.path() + "/no/such/folder/file");
    EXPECT_EQ(fm.saveFile(static_cast<const DavFile&>(f)), std::make_pair(0u, false));
    const std::string log = captured([&] { EXPECT_EQ(fm.delFile(listed("/files/doc1")), -1); });
    EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(HttpTest, UnreadableListingsGiveNoFiles)
{
    struct Case {
        const char* name;
        Reply reply;
    };
    Reply bad;
    bad.hasBody = true;
    bad.body = "<html><body>oops</body>";
    Reply noMode;
    noMode.hasBody = true;
    noMode.body = "<d:multistatus><d:response><d:href>/dav/box-200/a</d:href><d:propstat><d:prop>"
                  "<d:getcontenttype>image/tiff</d:getcontenttype></d:prop></d:propstat></d:response></d:multistatus>";
    for (const Case& c : {Case{"bad XML", bad}, Case{"no colour mode", noMode}}) {
        SCOPED_TRACE(c.name);
        sim.script("PROPFIND", c.reply);
        FileManager<AsyncHttpIO> fm(200, io);
        DavFileList files{DavFile{}};
        const std::string log = captured([&] { files = fm.getFileList(); });
        EXPECT_TRUE(files.empty());
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
    }
}

TEST_F(HttpTest, RepliesBeyondTheLimitsFailTheExchangeAndHandOnNothing)
{
    struct Case {
        const char* name;
        Reply reply;
        bxhttp::error_code error;
        const char* log;
        bool deadline;  // whether the case ends on the exchange deadline
    };
    Reply big;
    big.generatedSize = bxdrv::kMaxTextReplyBytes + 1;
    Reply bigChunked = big;
    bigChunked.chunked = true;
    // A byte of body every 50 ms, an interim reply every 50 ms: never silent for the 150 ms limit, never done.
    Reply drip;
    drip.generatedSize = 1u << 20;
    drip.delivery = Delivery::Trickle;
    drip.chunk = 1;
    drip.pauseMs = 50;
    Reply interims;
    interims.interims = 100000;
    interims.interimPauseMs = 50;
    const Case cases[] = {
        {"body one byte over", big, boost::beast::http::error::body_limit, "on_read, body limit exceeded", false},
        {"chunked body one byte over", bigChunked, boost::beast::http::error::body_limit,
         "on_read, body limit exceeded", false},
        {"dripping reply", drip, boost::beast::error::timeout, "exchange deadline of 120 s passed, ", true},
        {"interim replies without end", interims, boost::beast::error::timeout, "exchange deadline of 120 s passed, ",
         true},
    };
    // A busy machine may hold the simulated device, or the client, longer than the silence limit (between two
    // drips, or before a long reply): the exchange then ends on that limit, which says nothing about the case. It
    // is tried again only when a record shows such a pause: the device's own, or the client's, which went longer
    // than the limit without a read (from its start, connecting and sending included, or from a read) though the
    // device never paused that long: the machine held the client. An exchange that ended on the silence limit
    // while the device kept sending and the client's reads came within the limit fails: the limit was not
    // measured from the last read.
    const std::string silenceEnd = "on_read, The socket was closed due to a timeout";
    constexpr int kTries = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bxhttp::error_code ec;
        bxhttp::TextReply reply;
        std::string log;
        kovrel_testing::RunnableTime begin;
        for (int attempt = 1;; ++attempt) {
            sim.script("GetMailBox", c.reply);
            ec = {};
            // Where the case ends on the deadline, a second of 10 ms (scaled): 150 ms of silence, 1.2 s in all.
            // A reply over the size limit has the fixture's second: 4 MiB may take a busy machine longer than 1.2 s.
            if (c.deadline)
                bxdrv::setSecond(kovrel_testing::grown(std::chrono::milliseconds(10)));
            const std::chrono::milliseconds silenceLimit = bxdrv::ioLimit();
            begin = kovrel_testing::RunnableTime();
            const std::size_t repliesBefore = sim.replies().size();
            ClientRecord client;
            bxdrv::setExchangeWatch(&ClientRecord::watch, &client);
            log = captured([&] { reply = soap(bxsoap::kGetMailBox, "<x/>", &ec); });
            bxdrv::setExchangeWatch(nullptr, nullptr);
            bxdrv::setSecond(testSecond());
            if (log.find(silenceEnd) == std::string::npos)
                break;
            bxsim::ReplyRecord record;
            ASSERT_TRUE(kovrel_testing::waitForState("the device found the client of its hostile reply gone", [&] {
                // This exchange's reply: the device may accept and read the request only after the exchange ended.
                const auto replies = sim.replies();
                auto it = std::find_if(replies.begin() + static_cast<long>(std::min(repliesBefore, replies.size())),
                                       replies.end(), [](const bxsim::ReplyRecord& r) { return r.scripted; });
                if (it == replies.end())
                    return false;
                record = *it;
                return record.ended;
            }));
            const long long pauseMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(record.longestPause()).count();
            ASSERT_TRUE(client.silent) << "the driver's watch was not told of the end on the silence limit";
            const bool devicePaused = record.longestPause() > silenceLimit;
            ASSERT_TRUE(devicePaused || client.longest > silenceLimit)
                << "the exchange ended on the " << silenceLimit.count()
                << " ms silence limit, though the device never paused longer than " << pauseMs << " ms in "
                << record.sent.size() << " writes and the client never went longer than " << client.ms()
                << " ms without a read (" << client.reads << " reads)\n"
                << log;
            ASSERT_LT(attempt, kTries) << "the device or the client paused longer than the silence limit in "
                                       << kTries << " exchanges in a row";
            if (devicePaused)
                std::fprintf(stderr,
                             "%s, run %d: run again, the device paused %lld ms between two writes, longer than the "
                             "%lld ms silence limit\n",
                             c.name, attempt, pauseMs, static_cast<long long>(silenceLimit.count()));
            else
                std::fprintf(stderr,
                             "%s, run %d: run again, the client went %lld ms without a read (after %ld reads), "
                             "longer than the %lld ms silence limit, while the device never paused longer than "
                             "%lld ms: the busy machine held the client\n",
                             c.name, attempt, client.ms(), client.reads,
                             static_cast<long long>(silenceLimit.count()), pauseMs);
        }
        EXPECT_LT(begin.runnableMs(), kovrel_testing::scaledMs(5000));
        EXPECT_EQ(ec, c.error) << ec.message();
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // What arrived of it is not handed on.
        EXPECT_EQ(reply.result_int(), 0);
        EXPECT_EQ(reply.body(), "");
        ec = {};
        EXPECT_EQ(soap(bxsoap::kGetMailBox, "<x/>", &ec).result_int(), 200);
        EXPECT_FALSE(ec) << ec.message();
    }

    // A reply of exactly the limit is a reply.
    Reply full;
    full.generatedSize = bxdrv::kMaxTextReplyBytes;
    sim.script("GetMailBox", full);
    bxhttp::error_code ec;
    const auto reply = soap(bxsoap::kGetMailBox, "<x/>", &ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(reply.body().size(), bxdrv::kMaxTextReplyBytes);
}
