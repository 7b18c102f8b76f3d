// The protocol exchanges of both dialects, byte for byte, with their status rules; the settings
// records; the device lock, the feeder status and the device information commands.
#include <gtest/gtest.h>

#include "lldscan/DriverTestEnv.h"
#include "WiredScanner.h"
#include "lld_api.h"
#include "scan_wire.h"

namespace {

using namespace driver_test;


// ---- requests as they go on the wire ------------------------------------------------

TEST(Protocol, RequestsOfBothDialectsByteForByte)
{
    PrivateRoot root;
    // Nothing answers by itself: a test queues the reply bytes before the call that reads them,
    // and the stream keeps each write as one entry of writes. This order of queue, call and check
    // holds throughout.
    Wired<CTScanner> packet(7);
    packet.stream->queue(reply32(e_StartScanJob, 0));
    EXPECT_EQ(packet.CommandResponse(e_StartScanJob), 0);
    Bytes start32(32, 0);
    // The header opens with the cookie 0x41535001, most significant byte first, and the message
    // number 2 ends at byte 7, so numbers in this dialect are big-endian.
    start32[0] = 0x41, start32[1] = 0x53, start32[2] = 0x50, start32[3] = 0x01, start32[7] = 0x02;
    ASSERT_EQ(packet.stream->writes.size(), 1u);
    EXPECT_EQ(packet.stream->writes[0], start32);

    Wired<CTScanner_A3> a3(11);
    a3.stream->queue(replyA3(0));
    EXPECT_EQ(a3.CommandResponse(e_A3_StartScanJob), 0);
    // The same cookie goes out least significant byte first in a header of 12 bytes instead of 32.
    // The command number 2 stands at byte 6, and the last four bytes are 0 because no payload
    // follows.
    EXPECT_EQ(a3.stream->writes[0], (Bytes{0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // Lap control with any non-zero value sends 1, header and payload in one write.
    a3.stream->queue(replyA3(0));
    EXPECT_EQ(lld_lap_control(&a3, 5), 0);
    // Bytes 8 to 11 now hold the payload length, 4, and the payload is a little-endian 1: the
    // caller's 5 is reduced to a flag before it is sent.
    EXPECT_EQ(a3.stream->writes[1], (Bytes{0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 0x0E, 0x00, 0x04, 0x00, 0x00, 0x00,
                                           0x01, 0x00, 0x00, 0x00}));
}

// ---- the 32-byte dialect -------------------------------------------------------------

TEST(Protocol, PacketRepliesAndTheFirstErrorRule)
{
    PrivateRoot root;
    Wired<CTScanner> t(7);
    t.stream->queue(reply32(e_GetADFPaperStatus, 0));  // names another message
    // The reply has status 0, yet the call fails because a reply must name the message it answers.
    EXPECT_EQ(t.CommandResponse(e_LockScanner), ERROR_Other);
    EXPECT_EQ(t.lastError(), ERROR_Other);
    t.stream->queue(reply32(e_LockScanner, 2));
    // The return value tells of this exchange, busy, while lastError keeps the earlier failure. A
    // caller that needs the result of one command must use the return value.
    EXPECT_EQ(t.CommandResponse(e_LockScanner), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_EQ(t.lastError(), ERROR_Other) << "the first error stays";

    // The reply status table.
    struct Case {
        uint32_t status;
        int code;
    } table[] = {{0, 0}, {2, 5}, {5, 6}, {6, 7}, {7, 7}, {8, 8}, {9, 9}, {1, 3}, {77, 3}};
    for (const Case& c : table) {
        // A new scanner for each row starts without a recorded error, so no row depends on the one
        // before. Statuses 1 and 77 show the fallback to 3.
        Wired<CTScanner> u(7);
        u.stream->queue(reply32(e_ResetScanJobSettings, c.status));
        EXPECT_EQ(u.CommandResponse(e_ResetScanJobSettings), c.code) << c.status;
    }

    // A wrong cookie; a missing reply.
    Wired<CTScanner> v(7);
    // Message and status are right here and the cookie differs only in its last byte, 02 for 01,
    // so the cookie alone causes the refusal.
    v.stream->queue(reply32(e_LockScanner, 0, 0, 0x41535002));
    EXPECT_EQ(v.CommandResponse(e_LockScanner), ERROR_Other);
    Wired<CTScanner> w(7);
    // No reply was queued, so the read finds nothing. That counts as a lost connection, not as
    // ERROR_Other, and is recorded as well.
    EXPECT_EQ(w.CommandResponse(e_LockScanner), ERROR_ConnectionLost);
    EXPECT_EQ(w.lastError(), ERROR_ConnectionLost);
}

// Both families return busy to the caller, but they differ in what they record. Since the first
// recorded error stays, a busy lock recorded for the M family would hide a later and more serious
// error.
TEST(Protocol, BusyLockAnswersStayOffTheConnectionsErrorOnlyForTheMFamily)
{
    PrivateRoot root;
    Wired<CTScanner_M> m(1);
    m.stream->queue(reply32(e_LockScanner, 2));
    EXPECT_EQ(m.CommandResponse(e_LockScanner), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_EQ(m.lastError(), 0);
    Wired<CTScanner> t(7);
    t.stream->queue(reply32(e_LockScanner, 2));
    EXPECT_EQ(t.CommandResponse(e_LockScanner), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_EQ(t.lastError(), ScanDrv_STATUS_DEVICE_BUSY);

    // A busy device that gives in within 3 s: the lock holds, nothing recorded.
    SleepRecorder sleeps;
    Wired<CTScanner> u(7);
    u.stream->queue(concat(reply32(e_LockScanner, 2), reply32(e_LockScanner, 0)));
    // cmdLockScanner takes the busy answer as a reason to try again: the first reply costs one
    // sleep of 1000 ms, the second grants the lock. The busy code that a bare CommandResponse
    // records on this class must not remain afterwards.
    EXPECT_EQ(u.cmdLockScanner(), 0);
    EXPECT_EQ(u.lastError(), 0);
    EXPECT_EQ(u.lockState(), 1);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{1000});
}

TEST(Protocol, PacketWriteBufAndGetParam)
{
    PrivateRoot root;
    Wired<CTScanner_M> m(1);
    m.stream->queue(reply32(e_SetScanJobSettings, 4));
    BYTE payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(m.CommandResponseWriteBuf(e_SetScanJobSettings, payload, 4), ERROR_Other) << "any status is 3";
    ASSERT_EQ(m.stream->writes.size(), 1u);
    EXPECT_EQ(m.stream->writes[0].size(), 36u) << "header and payload in one write";
    // Byte 20 of the 32-byte header carries the payload length, big-endian. Together they give the
    // 36 bytes of the single write.
    EXPECT_EQ(getBE(m.stream->writes[0], 20), 4u);

    // The feeder query answers in its reply header.
    struct Case {
        uint32_t status;
        uint32_t param1;
        int result;
        // With status 0 the answer lies in param1: 1 gives paper value 2, and 0, an empty feeder,
        // gives 3. A failed query, here status 5, returns its mapped code 6 and sets the paper
        // value to 1, so the output is written on failure too.
        UINT32 paper;
    } cases[] = {{0, 1, 0, 2}, {0, 0, 0, 3}, {5, 0, 6, 1}};
    for (const Case& c : cases) {
        Wired<CTScanner_M> n(1);
        n.stream->queue(reply32(e_GetADFPaperStatus, c.status, c.param1));
        UINT32 paper = 0;
        EXPECT_EQ(n.cmdGetADFPaperStatus(&paper), c.result);
        EXPECT_EQ(paper, c.paper);
    }
}

// ---- the A3 dialect ----------------------------------------------------------------

TEST(Protocol, A3ReadBufStatusesDirectionsAndLengths)
{
    PrivateRoot root;
    {
        // A refused read logs the reply and maps its status.
        Wired<CTScanner_A3> a3(11);
        a3.stream->queue(concat(replyA3(9, 16), Bytes(16, 0)));
        UINT8 serial[16];
        EXPECT_EQ(a3.GetSerialNumber(serial, sizeof serial), ERROR_WakingUp);
        std::string log = kovrel_testing::readFile(root.tmp("scanlld_debug.log"));
        // The logged bytes are the reply header as received: the cookie, then 0x80 as the
        // direction of a reply, then status 9 in little-endian order.
        EXPECT_NE(log.find("CommandResponseReadBuf: 0x01, 0x50, 0x53, 0x41, 0x80, 0x00, 0x09, 0x00"), std::string::npos);
    }
    {
        // The settings come with direction 0 and status 7 from some devices.
        Wired<CTScanner_A3> a3(13);
        Bytes settings(128, 0);
        settings[41] = 2;
        // Either oddity would fail another command: status 7 maps to an error and direction 0 is
        // refused. The settings read must accept both and still decode the record, whose byte 41
        // is the source.
        a3.stream->queue(concat(replyA3(7, 128, 0), settings));
        SCAN_JOB_SETTINGS_A3 got;
        EXPECT_EQ(a3.cmdGetScanSetting(&got), 0);
        EXPECT_EQ(got.Source, 2);
    }
    {
        // 16 bytes asked, 8 announced: 8 copied.
        Wired<CTScanner_A3> a3(11);
        Bytes body(16, 0xAA);
        // The reply announces 8 bytes although 16 are queued, so the announced length, not the
        // size of the caller's buffer, must limit the copy. Byte 7 is the last one written and
        // byte 8 keeps its zero.
        a3.stream->queue(concat(replyA3(0, 8), body));
        UINT8 out[16];
        memset(out, 0, sizeof out);
        EXPECT_EQ(a3.CommandResponseReadBuf(e_A3_GetSerialNumber, out, 16), 0);
        EXPECT_EQ(out[7], 0xAA);
        EXPECT_EQ(out[8], 0x00);
    }
    {
        Wired<CTScanner_A3> a3(11);
        // Status 0 alone is not success: the direction byte of an ordinary reply is checked too.
        // Only the settings read above gets by with direction 0.
        a3.stream->queue(replyA3(0, 0, 0x00));
        EXPECT_EQ(a3.CommandResponse(e_A3_ResetTimeOut), ERROR_Other) << "direction 0";
    }
}

TEST(Protocol, A3RefusesAllTrafficAfterALostConnectionButStillSendsACancel)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(11);
    // Five bytes cannot fill the 12-byte reply header, so the read ends as a lost connection and
    // that error stays recorded.
    a3.stream->queue(Bytes(5, 0));  // a reply cut short
    EXPECT_EQ(a3.CommandResponse(e_A3_ResetTimeOut), ERROR_ConnectionLost);
    EXPECT_EQ(a3.lastError(), ERROR_ConnectionLost);
    // The counts are taken after the failure, so that the second call can be shown to neither
    // write nor read: its error comes from the recorded state.
    const int reads = a3.stream->reads;
    const size_t writes = a3.stream->writes.size();
    EXPECT_EQ(a3.CommandResponse(e_A3_ResetTimeOut), ERROR_ConnectionLost);
    EXPECT_EQ(a3.stream->reads, reads);
    EXPECT_EQ(a3.stream->writes.size(), writes) << "no traffic";
    // The cancel expects no reply, so none is queued. It must pass the check that stops other
    // commands, or a job on a failing connection could not be cancelled.
    EXPECT_EQ(a3.CommandNoResponse(e_A3_CancelScanJob), 0);
    EXPECT_EQ(a3.stream->writes.size(), writes + 1) << "the cancel still goes out";
}

TEST(Protocol, A3UnlockRefusedWithTheJobsOwnErrorCountsAsDone)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    Wired<CTScanner_A3> a3(11);
    a3.setLockState(1);
    // The job's error is recorded before the unlock, since the refusal is forgiven on account of
    // it. The call then returns 0 and the lock state falls to 0 as after a granted unlock.
    a3.setLastError(ERROR_PaperJam);
    a3.stream->queue(replyA3(7));
    EXPECT_EQ(a3.cmdUnlockScanner(), 0);
    EXPECT_EQ(a3.lockState(), 0);

    // An unlock that loses the connection leaves the device marked, and
    // the next unlock answers 1 at once.
    Wired<CTScanner_A3> b(11);
    b.setLockState(1);
    b.stream->failNextRead(ERROR_NoConnet);
    EXPECT_EQ(b.cmdUnlockScanner(), ERROR_NoConnet);
    // Lock state 2 marks a failed unlock, apart from 0 for free and 1 for locked. It makes the
    // next unlock return without writing, so no request goes to a connection already known to be
    // gone.
    EXPECT_EQ(b.lockState(), 2);
    const size_t writes = b.stream->writes.size();
    EXPECT_EQ(b.cmdUnlockScanner(), ERROR_NoConnet);
    EXPECT_EQ(b.stream->writes.size(), writes);
}

TEST(Protocol, A3StatusTable)
{
    // The same number can mean different things in the two dialects: status 6 gives 22 here but 7
    // in the 32-byte dialect, and status 1 gives 11 instead of 3. Unlisted values such as 24 and
    // 900 fall back to 2, not to 3.
    struct Case {
        UINT16 status;
        int code;
    } table[] = {{0, 0},   {1, 11},  {2, 5},   {3, 31},  {4, 4},   {5, 6},   {6, 22},  {7, 7},  {8, 10},
                 {9, 24},  {10, 8},  {11, 2},  {12, 11}, {13, 15}, {14, 25}, {15, 26}, {16, 27}, {17, 28},
                 {18, 29}, {19, 30}, {20, 33}, {21, 34}, {22, 2},  {23, 37}, {24, 2},  {900, 2}};
    for (const Case& c : table)
        EXPECT_EQ(a3StatusToDriverStatus(c.status), c.code) << c.status;
    // Abort reasons have a numbering of their own: reason 1 gives 6 where status 1 gives 11.
    // Reason 9 gives 0, so a value outside the list is not reported as an error here.
    struct Abort {
        uint32_t reason;
        int code;
    } aborts[] = {{1, 6}, {2, 22}, {3, 7}, {4, 8}, {5, 33}, {6, 2}, {7, 15}, {8, 5}, {9, 0}};
    for (const Abort& a : aborts)
        EXPECT_EQ(a3AbortReasonToDriverStatus(a.reason), a.code) << a.reason;
    // Device error numbers form a third set with gaps. Error 3 shows the fallback to 2, the same
    // code an unlisted A3 status gets.
    struct Dev {
        int error;
        int code;
    } dev[] = {{1, 1}, {9, 15}, {10, 5}, {12, 7}, {13, 8}, {14, 22}, {15, 4}, {19, 6}, {21, 9}, {22, 17}, {3, 2}};
    for (const Dev& d : dev)
        EXPECT_EQ(deviceErrorToDriverStatus(d.error), d.code) << d.error;
}

// ---- locks and the feeder ------------------------------------------------------------

TEST(DeviceLock, A3LocksFollowTheLastUnlockByEightSeconds)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    Wired<CTScanner_A3> a3(11);
    // The last unlock is set three seconds back. A lock must follow it by eight, so 8 - 3 = 5
    // seconds remain, which makes 50 sleeps of 100 ms before the one lock request.
    gA3UnlockTick.store(lld_clock().wallSeconds() - 3);
    a3.stream->queue(replyA3(0));
    EXPECT_EQ(a3.cmdLockScanner(), 0);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>(50, 100)) << "five seconds in steps of 100 ms";
    EXPECT_EQ(a3.stream->writes.size(), 1u);

    // A cancel ends the wait at its next step, without a lock request.
    sleeps.clearSleeps();
    Wired<CTScanner_A3> b(11);
    gA3UnlockTick.store(lld_clock().wallSeconds() - 3);
    b.setCancel();
    // A cancelled wait returns 0 although no lock request was written, so 0 from this call does
    // not prove that the device granted a lock.
    EXPECT_EQ(b.cmdLockScanner(), 0);
    EXPECT_EQ(sleeps.sleeps().size(), 1u);
    EXPECT_TRUE(b.stream->writes.empty());
    // The tick is global and outlives the scanner objects. Left at a recent time, it would make
    // the next A3 lock wait and add sleeps to other tests.
    gA3UnlockTick.store(0);
}

TEST(DeviceLock, CardScanModelsRetryRefusedLocksOverUsb)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    gA3UnlockTick.store(0);
    // The local subclass sets the card scan flag in its constructor, so the flag is in place
    // before the first lock request.
    struct Probe : Wired<CTScanner_A3> {
        Probe() : Wired<CTScanner_A3>(14, true) { m_bCardScanModel = true; }
    } a3;
    // Status 11 maps to 2 (connection lost): four refusals, then the lock.
    for (int i = 0; i < 4; ++i)
        a3.stream->queue(replyA3(11));
    // Four refusals and one grant make five requests, with a sleep of 1000 ms after each refusal.
    a3.stream->queue(replyA3(0));
    EXPECT_EQ(a3.cmdLockScanner(), 0);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>(4, 1000));
    EXPECT_EQ(a3.stream->writes.size(), 5u);
    // This matters beyond reporting: a recorded lost connection stops later A3 commands, so a
    // refusal left in lastError would block the job that has just got its lock.
    EXPECT_EQ(a3.lastError(), 0) << "refusals that a retry overcame are not the job's error";
    EXPECT_EQ(a3.lockState(), 1);
}

TEST(DeviceLock, A3FeederStatusByPlatformAndState)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    gA3UnlockTick.store(0);
    {
        // Platform 11 with parameters set: the query names source 3; any
        // answer without an error means paper.
        Wired<CTScanner_A3> a3(11);
        tagScanParameter p;
        memset(&p, 0, sizeof p);
        p.scanSrc = 3;
        p.colorMode = 4;
        p.resX = p.resY = 300;
        ASSERT_EQ(a3.SetScanParameter(&p), 0);
        // Replies are queued in the order of the requests: the lock is writes[0] and the feeder
        // query writes[1].
        a3.stream->queue(replyA3(0));                      // lock
        a3.stream->queue(concat(replyA3(0, 4), Bytes(4, 0)));  // paper value 0
        EXPECT_EQ(a3.GetADFStatus(), 0);
        ASSERT_EQ(a3.stream->writes.size(), 2u);
        // The query is the 12-byte header plus a 4-byte payload, and that payload, read at offset
        // 12, is the source.
        EXPECT_EQ(a3.stream->writes[1].size(), 16u);
        EXPECT_EQ(getLE(a3.stream->writes[1], 12), 3u);
    }
    {
        // Platform 14: settings read and written with the source, then the plain query.
        Wired<CTScanner_A3> a3(14);
        // Four exchanges follow one another: lock, settings read, settings write and feeder query.
        // The settings write is therefore writes[2].
        a3.stream->queue(replyA3(0));
        a3.stream->queue(concat(replyA3(0, 128), Bytes(128, 0)));
        a3.stream->queue(replyA3(0));
        a3.stream->queue(concat(replyA3(0, 4), Bytes(4, 0)));
        EXPECT_EQ(a3.GetADFStatus(), 0) << "an empty A3 feeder still answers 0";
        EXPECT_EQ(a3.lockState(), 1) << "the device stays locked";
        // The index is the 12-byte header plus offset 41 of the record, the source. The device
        // sent zeros, so the 2 was put in by the driver between reading and writing.
        EXPECT_EQ(a3.stream->writes[2][12 + 41], 2) << "source 2 sent with the settings";
    }
    {
        // A query the device does not support.
        Wired<CTScanner_A3> a3(15);
        a3.stream->queue(replyA3(0));
        a3.stream->queue(concat(replyA3(3, 4), Bytes(4, 0)));
        EXPECT_EQ(a3.GetADFStatus(), ERROR_ADFStatusUnsupported);
    }
    {
        Wired<CTScanner_A3> a3(15);
        // In the stop state the answer is given before the lock, so no request goes out at all.
        a3.setState(A3_State_Stop);
        EXPECT_EQ(a3.GetADFStatus(), 0);
        EXPECT_TRUE(a3.stream->writes.empty());
    }
    {
        // The 32-byte families: an empty feeder is 6 and unlocks again.
        Wired<CTScanner_M> m(1);
        m.stream->queue(reply32(e_LockScanner, 0));
        m.stream->queue(reply32(e_GetADFPaperStatus, 0, 0));
        // The third reply is needed because this family gives the lock back after an empty feeder,
        // where the A3 device above stays locked.
        m.stream->queue(reply32(e_UnlockScanner, 0));
        // The start value 9 shows that the call writes its output. The empty feeder is reported
        // through status as 1, while the call itself returns 0.
        UINT8 status = 9;
        EXPECT_EQ(lld_get_adf_status(&m, &status), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(m.lockState(), 0);
    }
}

// ---- settings records ----------------------------------------------------------------

TEST(SettingsRecord, A3RecordLiesAtItsOffsetsAndKeepsTheOtherBytes)
{
    Bytes device(128);
    // The fill gives bytes from 0xC0 to 0xCF, which none of the one-byte values set below equals,
    // so a byte kept from the device can be told from one written by the encoder.
    for (size_t i = 0; i < device.size(); ++i)
        device[i] = static_cast<uint8_t>(0xC0 + i % 16);
    // Decoding first carries the device's unnamed bytes into the record. The output buffer starts
    // as zeros, so those bytes can reach it only through the record.
    SCAN_JOB_SETTINGS_A3 s = decodeScanJobSettingsA3(device.data());
    s.DataType = 14;
    s.ScanWindow = SCAN_DIMENSIONS_A3{1, 2, 3300, 2500};
    s.ScannableArea = s.ScanWindow;
    s.BitsPerPixel = 24;
    s.Resolution = 3;
    s.ScanType = 2;
    s.MediaType = 18;
    s.Source = 4;
    s.ManualDuplex = 1;
    s.DocumentType = 2;
    s.CardScanMode = 1;
    s.ImageMerge = 1;
    s.CompressMode = 1;
    s.MixedSize = 1;
    s.SideBySide = 1;
    Bytes out(128);
    encodeScanJobSettingsA3(s, out.data());
    EXPECT_EQ(getLE(out, 0), 14u);
    EXPECT_EQ(getLE(out, 4, 2), 1u);
    EXPECT_EQ(getLE(out, 6, 2), 2u);
    EXPECT_EQ(getLE(out, 8, 2), 3300u);
    EXPECT_EQ(getLE(out, 10, 2), 2500u);
    // The window takes four 16-bit values from offset 4 and the scannable area four more from
    // offset 12, so offset 16 is the third value of the area, 3300.
    EXPECT_EQ(getLE(out, 16, 2), 3300u);
    struct Byte {
        size_t offset;
        uint8_t value;
    } bytes[] = {{28, 24}, {29, 3}, {30, 2}, {40, 18}, {41, 4}, {42, 1}, {44, 2}, {50, 1}, {53, 1}, {58, 1}, {59, 1},
                 {60, 1}};
    for (const Byte& b : bytes)
        EXPECT_EQ(out[b.offset], b.value) << b.offset;
    // These offsets belong to no field set above. Byte 20, for example, must still be 0xC4, from
    // 0xC0 + 20 % 16.
    for (size_t i : {20u, 31u, 43u, 61u, 127u})
        EXPECT_EQ(out[i], device[i]) << "byte " << i << " keeps the device's value";
}

TEST(SettingsRecord, PacketRecordGoesOutBigEndianAndComesBack)
{
    PrivateRoot root;
    Wired<CTScanner> t(7);
    SCAN_JOB_SETTINGS s;
    memset(&s, 0, sizeof s);
    s.Resolution = 300;
    s.SourceFlags = 0x600;
    s.ScanWindow = SCAN_DIMENSIONS{10, 20, 1100, 850};
    s.ScanType = 1;
    t.stream->queue(reply32(e_SetScanJobSettings, 0));
    EXPECT_EQ(t.cmdSetScanSetting(&s), 0);
    ASSERT_EQ(t.stream->writes.size(), 1u);
    const Bytes& w = t.stream->writes[0];
    // The 32-byte header and a record of 100 bytes make 132, so record offsets below are counted
    // from byte 32.
    ASSERT_EQ(w.size(), 132u);
    // 300 is 0x012C, sent as four bytes with the most significant first.
    EXPECT_EQ(Bytes(w.begin() + 32 + 12, w.begin() + 32 + 16), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(getBE(w, 32 + 56), 0x600u);
    EXPECT_EQ(getBE(w, 32 + 64), 10u);
    // The window holds four 32-bit values from record offset 64, so its last one, 850, lies at 76.
    EXPECT_EQ(getBE(w, 32 + 76), 850u);
    EXPECT_EQ(getBE(w, 32 + 96), 1u);
    // The conversion to big-endian must not show in the caller's record, which is sent again
    // below: a swapped record would go out with wrong numbers.
    EXPECT_EQ(s.Resolution, 300u) << "the caller's record in host order";
    // Writing the settings also updates two global flags from SourceFlags: 0x600 sets the second
    // and 0x400 the first. Each write clears the other flag, so the flags describe the last
    // settings sent, by whichever scanner.
    EXPECT_FALSE(g_bAutoDuplex.load());
    EXPECT_TRUE(g_bFendalAutoDuplex.load());
    s.SourceFlags = 0x400;
    t.stream->queue(reply32(e_SetScanJobSettings, 0));
    t.cmdSetScanSetting(&s);
    EXPECT_TRUE(g_bAutoDuplex.load());
    EXPECT_FALSE(g_bFendalAutoDuplex.load());
    EXPECT_EQ(t.cmdSetScanSetting(nullptr), ERROR_ParameterInvalid);
    EXPECT_EQ(t.cmdGetScanSetting(nullptr), ERROR_ParameterInvalid);
}

TEST(SettingsRecord, ResolutionIndex)
{
    // Index 7 lies above the index of 1200 and still gives 300, so a larger index does not mean a
    // higher resolution.
    EXPECT_EQ(MapIndex2DPI(7), 300);
    EXPECT_EQ(MapIndex2DPI(5), 1200);
    EXPECT_EQ(MapDPI2Index(250), 2);
    EXPECT_EQ(MapDPI2Index(100), 0);
    EXPECT_EQ(MapDPI2Index(150), 1);
    EXPECT_EQ(MapDPI2Index(599), 3);
    // Values above the range are held at the last step: 2400 gets index 5, which maps back to
    // 1200.
    EXPECT_EQ(MapDPI2Index(2400), 5);
}

// ---- device information --------------------------------------------------------------

TEST(DeviceInfo, A3CommandsCheckTheirArgumentsAndCopyWhatFits)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(11);
    Bytes serial = {'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D'};
    a3.stream->queue(concat(replyA3(0, 16), serial));
    UINT8 big[40];
    memset(big, 0xEE, sizeof big);
    EXPECT_EQ(a3.GetSerialNumber(big, sizeof big), 0);
    EXPECT_EQ(Bytes(big, big + 16), serial);
    // The reply fills 16 of the 40 bytes and the next one keeps its 0xEE: no terminator is added,
    // so a caller must not treat the buffer as a C string.
    EXPECT_EQ(big[16], 0xEE);
    a3.stream->queue(concat(replyA3(0, 16), serial));
    UINT8 small[6];
    // A buffer that is too small is no error: the first six bytes are copied and the call returns
    // 0.
    EXPECT_EQ(a3.GetSerialNumber(small, sizeof small), 0);
    EXPECT_EQ(Bytes(small, small + 6), Bytes(serial.begin(), serial.begin() + 6));

    struct Sleep {
        UINT16 a, b, c;
        // Zero is allowed for any of the last two times, as the first row shows. The fourth row is
        // accepted with 240 as its first time, and 241 is refused. In the third row the last time,
        // 1, is below the second, 2.
        int result;
    } sleeps[] = {{30, 0, 0, 0}, {120, 1, 0, 4}, {60, 2, 1, 4}, {240, 24, 168, 0}, {241, 0, 0, 4}};
    for (const Sleep& s : sleeps) {
        // Refused arguments send nothing, so a reply is queued only for accepted ones. A spare
        // reply would stay in the stream and answer a later command.
        if (s.result == 0)
            a3.stream->queue(replyA3(0));
        EXPECT_EQ(a3.SetSleepMode(s.a, s.b, s.c), s.result) << s.a << " " << s.b << " " << s.c;
    }
    struct Clock {
        UINT16 year;
        UINT8 month, day, hour;
        // The dates test the Gregorian leap rule: 2000 divides by 400 and has a 29 February, 2100
        // divides by 100 only and has none. The years 1899 and 2156 are refused although their
        // dates exist.
        int result;
    } clocks[] = {{2024, 2, 29, 0, 0}, {2000, 2, 29, 0, 0}, {2019, 2, 29, 0, 4}, {2100, 2, 29, 0, 4},
                  {2023, 4, 31, 0, 4}, {1899, 1, 1, 0, 4},  {2156, 1, 1, 0, 4},  {2023, 1, 1, 24, 4}};
    for (const Clock& c : clocks) {
        if (c.result == 0)
            a3.stream->queue(replyA3(0));
        EXPECT_EQ(a3.SetTime(c.year, c.month, c.day, c.hour, 0, 0), c.result) << c.year << "-" << int(c.month);
    }
    // No reply is queued for these three calls, so the parameter error has to come from the
    // argument checks and not from an exchange.
    EXPECT_EQ(a3.SetSerialNumber(nullptr, 3), ERROR_ParameterInvalid);
    EXPECT_EQ(a3.SetPIDVID(0, 5), ERROR_ParameterInvalid);
    EXPECT_EQ(a3.GetDeviceInfo(nullptr, nullptr), ERROR_ParameterInvalid);

    // Payloads: sleep times, clock, ids.
    a3.stream->writes.clear();
    a3.stream->queue(replyA3(0));
    a3.SetSleepMode(30, 2, 5);
    // After the 12-byte header come three 16-bit little-endian times and two zero bytes.
    EXPECT_EQ(Bytes(a3.stream->writes[0].begin() + 12, a3.stream->writes[0].end()), (Bytes{30, 0, 2, 0, 5, 0, 0, 0}));
    a3.stream->queue(replyA3(0));
    a3.SetTime(2024, 2, 29, 13, 14, 15);
    // 2024 is 0x07E8, sent as E8 07. Month, day, hour, minute and second take one byte each, and a
    // zero fills the eighth.
    EXPECT_EQ(Bytes(a3.stream->writes[1].begin() + 12, a3.stream->writes[1].end()),
              (Bytes{0xE8, 0x07, 2, 29, 13, 14, 15, 0}));
    Bytes time = {0xE8, 0x07, 12, 31, 23, 59, 58, 0};
    a3.stream->queue(concat(replyA3(0, 8), time));
    deviceTime t;
    EXPECT_EQ(lld_get_device_time(&a3, &t), 0);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.second, 58);
}

TEST(DeviceInfo, PacketFamiliesAnswerUnsupportedWithoutTraffic)
{
    PrivateRoot root;
    Wired<CTScanner_M> m(1);
    Wired<CTScanner> t(7);
    UINT32 v = 0;
    UINT8 buf[16];
    // The casts give both objects the one pointer type the list needs, so the calls go through the
    // common interface. With no reply queued, the answer can come only from the classes
    // themselves.
    for (IScanner* s : {static_cast<IScanner*>(&m), static_cast<IScanner*>(&t)}) {
        EXPECT_EQ(s->ResetTimeOut(), ERROR_Unsupported);
        EXPECT_EQ(s->LapControl(1), ERROR_Unsupported);
        EXPECT_EQ(s->GetLanguage(&v), ERROR_Unsupported);
        EXPECT_EQ(s->GetFWVersion(buf, sizeof buf), ERROR_Unsupported);
        EXPECT_EQ(s->SetTime(2024, 1, 1, 0, 0, 0), ERROR_Unsupported);
    }
    EXPECT_TRUE(m.stream->writes.empty());
    EXPECT_TRUE(t.stream->writes.empty());
}

TEST(DeviceInfo, CapabilityRecords)
{
    PrivateRoot root;
    tagScannerAbility a;
    Wired<CTScanner> t(7);
    ASSERT_EQ(t.GetDeviceAbility(&a), 0);
    EXPECT_STREQ(a.ModelName, "RV8653QN");
    EXPECT_EQ(a.ScanSources, 7);
    EXPECT_EQ(a.FlatbedResSet, 413);
    EXPECT_EQ(a.MaxFlatbedRes, 1200);
    EXPECT_EQ(a.Const46, 10500);
    EXPECT_EQ(a.FeederMaxLength, 35560u);
    EXPECT_TRUE(t.stream->writes.empty()) << "no device traffic";
    EXPECT_EQ(t.GetDeviceAbility(nullptr), ERROR_NULL_Point);

    struct LongPage : Wired<CTScanner_M> {
        LongPage() : Wired<CTScanner_M>(10)
        {
            m_bLongPageModel = true;
            strcpy(m_modelName, "QE7495LQ");
        }
    } m;
    ASSERT_EQ(m.GetDeviceAbility(&a), 0);
    EXPECT_EQ(a.FlatbedMaxLength, 35560u);
    EXPECT_EQ(a.ScanSources, 7);
    EXPECT_EQ(a.DuplexResSet, 21);

    // The subclass sets the device name directly, as no device is asked for it. Both cases use
    // platform 15, so only the name can cause the difference: with the L the record has three as
    // its sources value and a feeder resolution set, without it one and an empty set.
    struct Named : Wired<CTScanner_A3> {
        explicit Named(const char* name) : Wired<CTScanner_A3>(15) { strcpy(m_deviceName, name); }
    };
    struct Case {
        const char* name;
        UINT8 sources;
        UINT16 feederSet;
    } cases[] = {{"QE3628L Series", 3, 157}, {"QE3628", 1, 0}};
    for (const Case& c : cases) {
        Named a3(c.name);
        ASSERT_EQ(a3.GetDeviceAbility(&a), 0);
        EXPECT_EQ(a.ScanSources, c.sources) << c.name;
        EXPECT_EQ(a.FeederResSet, c.feederSet) << c.name;
        EXPECT_EQ(a.MaxFlatbedRes, 1200);
        EXPECT_EQ(a.A3Family, 0);
    }
}

}  // namespace
