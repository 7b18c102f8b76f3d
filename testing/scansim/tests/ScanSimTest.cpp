// The simulator answers both dialects byte for byte, streams JPEG pages and injects its faults.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "scansim/ScanSim.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using namespace scansim;

namespace {

// A plain TCP client for checking the simulator's bytes.
class Client {
public:
    explicit Client(uint16_t port)
    {
        // A failed connect is only recorded in m_connected, so a test that cares has to ask
        // connected() itself.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL keeps a peer that has already closed from killing the test program with
    // SIGPIPE.
    void send(const Bytes& b) { ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL); }
    // Exactly n bytes, or fewer when the peer closes or goes quiet (for the quiet limit, scaled, of the time the test
    // could run).
    Bytes recv(size_t n)
    {
        // TCP may deliver the bytes in several pieces, so the loop gathers them at the offset got.
        // The buffer starts at full size and is cut to what arrived, which lets callers detect a
        // short read by size() alone.
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            // The quiet limit covers one wait, not the whole call: each piece that arrives starts
            // a new one.
            pollfd readable{m_fd, POLLIN, 0};
            if (!kovrel_testing::waitForEvent("the simulator's bytes", &readable, 1, m_quietMs))
                break;
            ssize_t r = ::recv(m_fd, out.data() + got, n - got, 0);
            // Zero means the peer closed and a negative value means an error; both end the read
            // with what has been gathered so far.
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    void setQuietLimit(int ms) { m_quietMs = ms; }

private:
    int m_fd;
    bool m_connected = false;
    int m_quietMs = 5000;
};

// The JPEG is really encoded at the stated size, so the page's fields and its frame header agree.
// blockSize sets how finely the simulator cuts the data into packets.
Page jpegPage(int width, int height, size_t blockSize)
{
    Page p;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    p.jpeg = makeTestJpeg(width, height);
    p.blockSize = blockSize;
    return p;
}

TEST(ScanSim, A3RepliesAndStatusInjection)
{
    Scenario s;
    // Only this message gets a status of its own; the lap control request further down has none
    // set and is expected to return 0.
    s.status[e_A3_LockScanner] = 2;
    s.payload[e_A3_GetFWVersion] = {'1', '.', '0', '2', 0, 0, 0, 0};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    ASSERT_TRUE(c.connected());

    // Written out by hand rather than with headerA3, so that the layout is checked independently
    // of the encoder: cookie in little-endian, direction 0, message 0, length 0.
    c.send({0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // lock
    // The reply has direction 0x80, and the injected status 2 stands in the field where the
    // request had its message number.
    EXPECT_EQ(c.recv(12), (Bytes{0x01, 0x50, 0x53, 0x41, 0x80, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    c.send(headerA3(0, e_A3_GetFWVersion, 0));
    // 12 header bytes plus the 8 payload bytes set in the scenario.
    Bytes fw = c.recv(20);
    ASSERT_EQ(fw.size(), 20u);
    EXPECT_EQ(getLE32(fw, 8), 8u);
    EXPECT_EQ(fw[12], '1');
    // A request with a payload: lap control with the value 1.
    c.send({0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 0x0E, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(getLE16(c.recv(12), 6), 0);

    // The requests are recorded by the simulator, so the test waits for the third before it reads
    // the record.
    ASSERT_TRUE(sim.waitForRequests(3, 20000));
    std::vector<Request> r = sim.requests();
    EXPECT_EQ(sim.messages(), (std::vector<uint32_t>{0, 32, 14}));
    EXPECT_EQ(r[2].payload, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(sim.connections(), 1);
}

TEST(ScanSim, PacketDialectRepliesInBigEndian)
{
    Scenario s;
    s.adfPaper = 1;
    s.payload[e_GetScanJobSettings] = Bytes(100, 0);
    // The payload follows the 32-byte header, so this value is read back at 32 + 12 = 44.
    putBE32(s.payload[e_GetScanJobSettings], 12, 300);
    ScanSim sim(Dialect::Packet32, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(header32(e_LockScanner, 0, 0));
    Bytes lock = c.recv(32);
    // The cookie in big-endian order, then message 0: the same cookie the A3 test sees as 01 50 53
    // 41.
    EXPECT_EQ(Bytes(lock.begin(), lock.begin() + 8), (Bytes{0x41, 0x53, 0x50, 0x01, 0, 0, 0, 0}));
    c.send(header32(e_GetADFPaperStatus, 0, 0));
    // The paper state comes back in Param1 at offset 8, not in a payload, so the 32 bytes are the
    // whole reply.
    EXPECT_EQ(getBE32(c.recv(32), 8), 1u);
    c.send(header32(e_GetScanJobSettings, 0, 0));
    Bytes settings = c.recv(132);
    ASSERT_EQ(settings.size(), 132u);
    EXPECT_EQ(getBE32(settings, 32 + 12), 300u);
    Bytes job(100, 0);
    Bytes set = header32(e_SetScanJobSettings, 0, 100);
    set.insert(set.end(), job.begin(), job.end());
    c.send(set);
    // A reply repeats the number of the request it answers at offset 4.
    EXPECT_EQ(getBE32(c.recv(32), 4), uint32_t(e_SetScanJobSettings));
    ASSERT_TRUE(sim.waitForRequests(4, 20000));
    EXPECT_EQ(sim.requests()[3].payload.size(), 100u);
}

TEST(ScanSim, PacketDialectStreamsJpegPages)
{
    Scenario s;
    // The first page is cut into blocks of at most 500 bytes, while the second has a block size
    // larger than its whole JPEG, so both splitting and not splitting are covered.
    s.pages = {jpegPage(64, 48, 500), jpegPage(32, 32, 100000)};
    ScanSim sim(Dialect::Packet32, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(header32(e_StartScanJob, 0, 0));
    // The reply to the start request comes first and has to be read off before the loop, which
    // expects stream packets only.
    EXPECT_EQ(getBE32(c.recv(32), 16), 0u);

    std::vector<uint32_t> types;
    // One page is open from the start and every e_EndPage opens the next, so after two pages there
    // are three entries and the last stays empty.
    std::vector<Bytes> pages(1);
    for (;;) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        ASSERT_EQ(getBE32(h, 0), kCookie);
        uint32_t type = getBE32(h, 4);
        // The length at offset 20 covers the whole body. For image data that includes the 24-byte
        // data header, which is why the JPEG bytes are taken from offset 24 on.
        Bytes body = c.recv(getBE32(h, 20));
        types.push_back(type);
        if (type == e_StartJob) {
            EXPECT_EQ(body.size(), 100u);
        }
        if (type == e_ScanImageData) {
            ASSERT_GE(body.size(), 24u);
            EXPECT_EQ(getBE32(body, 0), 15u) << "JPEG data type";
            pages.back().insert(pages.back().end(), body.begin() + 24, body.end());
        }
        if (type == e_EndPage)
            pages.emplace_back();
        if (type == e_EndJob)
            break;
    }
    EXPECT_EQ(types.front(), uint32_t(e_StartJob));
    EXPECT_EQ(pages[0], s.pages[0].jpeg);
    EXPECT_EQ(pages[1], s.pages[1].jpeg);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(pages[0][0], 0xFF);
    EXPECT_EQ(pages[0][1], 0xD8);
    // The device's record: each page once it went out whole, in order.
    const auto sent = sim.pagesSent();
    ASSERT_EQ(sent.size(), 2u);
    // Equal values are allowed, since two small pages may go out too close together to be told
    // apart.
    EXPECT_LE(sent[0], sent[1]);
}

TEST(ScanSim, A3StreamAndDeviceAbort)
{
    Scenario s;
    s.pages = {jpegPage(40, 40, 300), jpegPage(40, 40, 300)};
    // Two pages are offered but the abort comes after the first, so the second must leave no trace
    // in the data or in pagesSent().
    s.abortAfterPages = 1;
    s.abortStatus = 5;
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(headerA3(0, e_A3_RequestImageData, 0));
    std::vector<uint16_t> events;
    Bytes data;
    for (;;) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        EXPECT_EQ(getLE16(h, 4), 0x80);
        uint16_t status = getLE16(h, 6);
        events.push_back(status);
        // The 32 bytes already read hold 20 of the bytes the length counts; only the rest is still
        // to come. Without the subtraction the read would run into the next header.
        Bytes body = c.recv(getLE32(h, 8) - 20);
        // Bodies are gathered whatever the status, so the comparison with the JPEG also shows that
        // the other events bring no bytes of their own.
        data.insert(data.end(), body.begin(), body.end());
        if (status == e_A3_AbortJob) {
            // In an abort the reason stands at offset 12, the place where a data block has its
            // data type.
            EXPECT_EQ(getLE32(h, 12), 5u) << "abort reason";
            break;
        }
        if (status == e_A3_Success) {
            EXPECT_EQ(h[12], 14) << "JPEG data type";
        }
    }
    EXPECT_EQ(events.front(), e_A3_ImageStart);
    // The abort is the last event, so the one before it must be the end of the first page.
    EXPECT_EQ(events[events.size() - 2], e_A3_ImageEnd);
    EXPECT_EQ(data, s.pages[0].jpeg);
    EXPECT_EQ(sim.pagesSent().size(), 1u) << "the page before the abort went out whole, the next never";
}

TEST(ScanSim, CancelDuringTheStreamEndsItWithAnAbort)
{
    Scenario s;
    // Blocks of 64 bytes spread the page over many packets, which leaves the cancel time to arrive
    // while the stream is running.
    s.pages = {jpegPage(200, 200, 64)};
    s.cutStreamAfterBytes = 0;
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(headerA3(0, e_A3_RequestImageData, 0));
    // Sent straight after the request, before anything is read, so that it meets the stream under
    // way.
    c.send(headerA3(0, e_A3_CancelScanJob, 0));
    uint16_t last = 0;
    // The bound ends the test even if neither closing event ever comes; last then holds some other
    // event and the check below fails.
    for (int i = 0; i < 10000; ++i) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        last = getLE16(h, 6);
        // The body is read and dropped so that the next read starts on a header.
        c.recv(getLE32(h, 8) - 20);
        if (last == e_A3_AbortJob || last == e_A3_ScanEnd)
            break;
    }
    EXPECT_EQ(last, e_A3_AbortJob);
    EXPECT_EQ(sim.messages(), (std::vector<uint32_t>{e_A3_RequestImageData, e_A3_CancelScanJob}));
}

// The A3 events of the stream up to and with the first abort or scan end.
std::vector<uint16_t> eventsUntilTheEnd(Client& c)
{
    std::vector<uint16_t> events;
    for (int i = 0; i < 10000; ++i) {
        Bytes h = c.recv(32);
        if (h.size() != 32u)
            break;
        events.push_back(getLE16(h, 6));
        c.recv(getLE32(h, 8) - 20);
        if (events.back() == e_A3_AbortJob || events.back() == e_A3_ScanEnd)
            break;
    }
    return events;
}

// After holdAfterPages pages the device holds until the cancel comes, whenever that is; each page the test
// lets go comes whole before the next hold.
TEST(ScanSim, AHoldingDeviceSendsNoPageMoreUntilLetGoAndAbortsOnTheCancel)
{
    // With letGo 0 one page is sent and with letGo 1 two. Of the three pages at least one is
    // therefore always left, and the device stops because it holds, not because it has run out.
    for (int letGo = 0; letGo < 2; ++letGo) {
        SCOPED_TRACE(letGo);
        Scenario s;
        s.pages = {jpegPage(40, 40, 300), jpegPage(40, 40, 300), jpegPage(40, 40, 300)};
        s.holdAfterPages = 1;
        ScanSim sim(Dialect::A3, s);
        ASSERT_TRUE(sim.start());
        for (int i = 0; i < letGo; ++i)
            sim.letPageGo();  // kept for the hold to come
        Client c(sim.port());
        c.send(headerA3(0, e_A3_RequestImageData, 0));
        std::vector<uint16_t> events;
        // Reads exactly to the end of the last page allowed and no further; one more recv would
        // only wait out the quiet limit, as the device is holding.
        while (std::count(events.begin(), events.end(), uint16_t(e_A3_ImageEnd)) < 1 + letGo) {
            Bytes h = c.recv(32);
            ASSERT_EQ(h.size(), 32u);
            events.push_back(getLE16(h, 6));
            c.recv(getLE32(h, 8) - 20);
        }
        // Held: the cancel, sent only now, is the next thing the device answers.
        c.send(headerA3(0, e_A3_CancelScanJob, 0));
        // A list of just the abort proves that no event of a further page was waiting in the
        // connection.
        EXPECT_EQ(eventsUntilTheEnd(c), std::vector<uint16_t>{e_A3_AbortJob});
        EXPECT_EQ(std::count(events.begin(), events.end(), uint16_t(e_A3_ImageStart)), 1 + letGo);
    }
}

TEST(ScanSim, ReplyFaults)
{
    Scenario s;
    // Each request of this message takes the next fault in the list. The one that closes the
    // connection has to be last, because the client sends all three requests over one connection.
    s.faults[e_A3_LockScanner] = {Fault{Fault::WrongCookie, 0, {}}, Fault{Fault::WrongDirection, 0, {}},
                                  Fault{Fault::ShortThenClose, 5, {}}};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    Bytes lock = headerA3(0, e_A3_LockScanner, 0);
    c.send(lock);
    EXPECT_EQ(getLE32(c.recv(12), 0), kCookie + 1);
    c.send(lock);
    // Direction 0 is that of a request; a proper reply has 0x80.
    EXPECT_EQ(getLE16(c.recv(12), 4), 0);
    c.send(lock);
    EXPECT_EQ(c.recv(12).size(), 5u) << "five bytes, then the connection closes";
}

TEST(ScanSim, ConnectionFaults)
{
    Scenario s;
    // Takes effect on connecting, before any request: the client below only reads. Of the 20 bytes
    // given, 10 are sent and then the connection closes.
    s.onConnect = Fault{Fault::ShortThenClose, 10, Bytes(20, 0xAB)};
    ScanSim sim(Dialect::Packet32, s);
    ASSERT_TRUE(sim.start());
    {
        // The inner scope closes the first client before the scenario is changed.
        Client c(sim.port());
        EXPECT_EQ(c.recv(20), Bytes(10, 0xAB));
    }
    Scenario quiet;
    quiet.onConnect = Fault{Fault::Silent, 0, {}};
    sim.setScenario(quiet);
    Client c(sim.port());
    // Here the wait is meant to run out, so a shorter limit than the default 5000 saves time.
    c.setQuietLimit(1000);
    c.send(header32(e_LockScanner, 0, 0));
    EXPECT_TRUE(c.recv(32).empty()) << "a silent peer answers nothing";
    // Silent means unanswered, not unread: the request is still recorded. The first client sent
    // none, so this one is enough to wait for.
    ASSERT_TRUE(sim.waitForRequests(1, 20000));
    // The count runs on across setScenario: one connection under each scenario.
    EXPECT_EQ(sim.connections(), 2);
}

TEST(ScanSim, PacketStreamInterleavesBackSidesAndStopsForManualDuplex)
{
    Scenario s;
    Page front = jpegPage(64, 48, 300);
    // The back differs from the front in size and block size, so blocks credited to the wrong side
    // would show in the comparison.
    auto back = std::make_shared<Page>(jpegPage(48, 64, 200));
    front.interleavedBack = back;
    s.pages = {front, jpegPage(32, 32, 1000)};
    s.manualDuplexAfterPages = 1;
    // Counts stream packets from 0 and leaves out the reply to the start request, which is read
    // off before the loop.
    s.corruptPacketAt = 0;
    ScanSim sim(Dialect::Packet32, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(header32(e_StartScanJob, 0, 0));
    c.recv(32);
    Bytes frontData, backData;
    std::vector<uint32_t> types;
    for (;;) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        if (types.empty()) {
            EXPECT_EQ(getBE32(h, 0), kCookie + 1) << "the first packet carries the wrong cookie";
        }
        uint32_t type = getBE32(h, 4);
        types.push_back(type);
        Bytes body = c.recv(getBE32(h, 20));
        // Only blocks before the first e_EndPage are kept. The second page's data would otherwise
        // be appended to frontData and break the comparison.
        if (type == e_ScanImageData && std::count(types.begin(), types.end(), uint32_t(e_EndPage)) == 0) {
            Bytes& to = getBE32(h, 8) == 1 ? backData : frontData;
            to.insert(to.end(), body.begin() + 24, body.end());
        }
        if (type == e_EndJob)
            break;
    }
    EXPECT_EQ(frontData, front.jpeg);
    EXPECT_EQ(backData, back->jpeg) << "back blocks carry Param1 = 1";
    // Gives the index of the first packet of a type, or types.size() if there is none.
    auto at = [&](uint32_t t) { return std::find(types.begin(), types.end(), t) - types.begin(); };
    EXPECT_LT(at(e_EndPage), at(e_StartMannalDuplexWait));
    // The wait must open and close in neighbouring packets, with nothing sent in between.
    EXPECT_EQ(at(e_StartMannalDuplexWait) + 1, at(e_EndMannalDuplexWait));
    // The simulator's own record must match what the client received, in the same order.
    EXPECT_EQ(sim.streamEvents(), types);
}

TEST(ScanSim, A3RawPagesComeInBlocksOfWholeLines)
{
    Scenario s;
    Page raw;
    raw.width = 10;
    raw.height = 7;
    raw.bytesPerPixel = 3;
    raw.dataType = 0;
    raw.blockSize = 90;  // three lines
    raw.raw.resize(10 * 7 * 3);
    // The 210 bytes get the values 0 to 209, all different, so a lost, repeated or misplaced block
    // cannot go unnoticed.
    for (size_t i = 0; i < raw.raw.size(); ++i)
        raw.raw[i] = static_cast<uint8_t>(i);
    raw.notReadyBefore = 2;
    // Deliberately not the real 7, so that the check on e_A3_ImageEnd can tell this value from a
    // counted one.
    raw.endLines = 99;
    s.pages = {raw};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(headerA3(0, e_A3_RequestImageData, 0));
    std::vector<uint32_t> lines, firstLines;
    Bytes data;
    for (;;) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        uint16_t status = getLE16(h, 6);
        Bytes body = c.recv(getLE32(h, 8) - 20);
        if (status == e_A3_Success) {
            EXPECT_EQ(h[12], 0) << "raw colour data type";
            lines.push_back(getLE32(h, 20));
            firstLines.push_back(getLE32(h, 16));
            data.insert(data.end(), body.begin(), body.end());
        }
        if (status == e_A3_ImageEnd) {
            EXPECT_EQ(getLE32(h, 20), 99u);
        }
        if (status == e_A3_ScanEnd)
            break;
    }
    EXPECT_EQ(lines, (std::vector<uint32_t>{3, 3, 1}));
    EXPECT_EQ(firstLines, (std::vector<uint32_t>{0, 3, 6}));
    EXPECT_EQ(data, raw.raw);
    std::vector<uint32_t> events = sim.streamEvents();
    ASSERT_GE(events.size(), 3u);
    // The two not-ready events come before the page's start, as many as notReadyBefore asks for.
    EXPECT_EQ(events[0], e_A3_NotReady);
    EXPECT_EQ(events[1], e_A3_NotReady);
    EXPECT_EQ(events[2], e_A3_ImageStart);
}

TEST(ScanSim, AHostilePageClaimsMoreThanItHolds)
{
    // JPEG data of a few hundred bytes whose frame names the claimed size.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        // Both numbers need two bytes that differ (36000 is 8C A0, 39000 is 98 58), so swapped
        // bytes or a swapped width and height would show.
        const Bytes jpeg = makeClaimingJpeg(36000, 39000, 3, progressive);
        EXPECT_LT(jpeg.size(), 2048u);
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        // Only the header is read and no decompression is started, so the claimed size is checked
        // without decoding a picture of that size.
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        EXPECT_EQ(cinfo.image_width, 36000u);
        EXPECT_EQ(cinfo.image_height, 39000u);
        EXPECT_EQ(cinfo.num_components, 3);
        EXPECT_EQ(static_cast<bool>(cinfo.progressive_mode), progressive);
        jpeg_destroy_decompress(&cinfo);
    }
    // Raw blocks whose headers name another width and more lines than they hold.
    Scenario s;
    Page raw;
    raw.width = 10;
    raw.height = 4;
    raw.dataType = 0;
    raw.blockSize = 60;  // two lines
    // 120 bytes in blocks of 60 make two data blocks, each of which claims 39000 lines.
    raw.raw.assign(10 * 4 * 3, 7);
    raw.claimedWidth = 36000;
    raw.claimedLinesPerBlock = 39000;
    s.pages = {raw};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    c.send(headerA3(0, e_A3_RequestImageData, 0));
    size_t dataBytes = 0;
    for (;;) {
        Bytes h = c.recv(32);
        ASSERT_EQ(h.size(), 32u);
        const uint16_t status = getLE16(h, 6);
        // Bodies of all events are added up, so the total also shows that the false claims bring
        // no extra bytes.
        dataBytes += c.recv(getLE32(h, 8) - 20).size();
        if (status == e_A3_ImageStart || status == e_A3_Success) {
            EXPECT_EQ(getLE32(h, 24), 36000u) << "width named";
        }
        if (status == e_A3_Success) {
            EXPECT_EQ(getLE32(h, 20), 39000u) << "lines named";
        }
        if (status == e_A3_ScanEnd)
            break;
    }
    EXPECT_EQ(dataBytes, raw.raw.size()) << "the data stays what it is";
}

TEST(ScanSim, TheDeviceKeepsItsSettingsUntilAReset)
{
    ScanSim sim(Dialect::Packet32, Scenario());
    ASSERT_TRUE(sim.start());
    Client c(sim.port());
    // Taken before any request, as the state the reset has to restore.
    Bytes initial = sim.deviceSettings();
    ASSERT_EQ(initial.size(), 100u);
    EXPECT_EQ(getBE32(initial, 80 + 12), 853u) << "scannable right";
    Bytes mine(100, 0);
    // The value 600 sits at offset 12 of the settings and comes back at 32 + 12, behind the
    // reply's header.
    putBE32(mine, 12, 600);
    Bytes set = header32(e_SetScanJobSettings, 0, 100);
    set.insert(set.end(), mine.begin(), mine.end());
    c.send(set);
    c.recv(32);
    c.send(header32(e_GetScanJobSettings, 0, 0));
    Bytes got = c.recv(132);
    ASSERT_EQ(got.size(), 132u);
    EXPECT_EQ(getBE32(got, 32 + 12), 600u);
    c.send(header32(e_ResetScanJobSettings, 0, 0));
    // Waiting for the reply keeps the comparison from running before the device has taken the
    // reset.
    c.recv(32);
    EXPECT_EQ(sim.deviceSettings(), initial);
}

TEST(ScanSim, PortsByPlatformAndTheProgramsUsage)
{
    EXPECT_EQ(scannerPort(7), 9200);
    EXPECT_EQ(scannerPort(1), 9200);
    EXPECT_EQ(scannerPort(16), 9200);
    EXPECT_EQ(scannerPort(18), 23010);
    EXPECT_EQ(scannerPort(2), 23010);
    std::string out;
    // The unknown option is given a value because main turns away an option without one earlier;
    // with it, the run gets as far as the option check. Exit code 2 is what usage() returns.
    EXPECT_EQ(kovrel_testing::runProgram({kovrel_testing::programPath("kovrel_scansim"), "--bogus", "x"}, &out), 2);
    EXPECT_NE(out.find("usage"), std::string::npos);
}

}  // namespace
