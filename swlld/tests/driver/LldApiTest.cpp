// The lld_ interface: argument checks, platform dispatch, status mapping of reads and feeder status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CScannerBase.h"
#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "lldscan/DriverTestEnv.h"
#include "fakeusb/FakeUsb.h"
#include "lld_api.h"
#include "scani_debug.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::SleepRecorder;

// A protocol object whose answers the test sets.
class ScriptedScanner : public CScannerBase {
public:
    int Open(tagDevice*) override { return ERROR_None; }
    int Close() override { return closeResult; }
    int LockScanner() override { return ERROR_None; }
    int UnlockScanner() override { return ERROR_None; }
    int SetScanCallBackFun(pScanCallBackFun callback, void* context) override
    {
        this->callback = callback;
        this->context = context;
        return ERROR_None;
    }
    // The buffer is left unfilled. The count and the code come from the test's fields and the size
    // asked for is kept, so a test can check how the lld_ layer maps a read without real image
    // data.
    int ReadScanData(LPBYTE, int size, DWORD* bytesRead) override
    {
        lastReadSize = size;
        *bytesRead = readCount;
        return readResult;
    }
    int GetADFStatus() override { return adfResult; }
    // Adds up the lengths passed on, so a write refused by the lld_ layer shows as a total that
    // has not moved.
    int SendData(void*, UINT32 len) override
    {
        sent += len;
        return ERROR_None;
    }

    int closeResult = ERROR_None;
    int readResult = ERROR_None;
    DWORD readCount = 0;
    // No real request has this size, so a read that never reached the object stands out.
    int lastReadSize = -1;
    int adfResult = ERROR_None;
    UINT32 sent = 0;
    pScanCallBackFun callback = nullptr;
    void* context = nullptr;
};

UINT32 noteCallback(void*, EscanNotification, UINT32, void*)
{
    return 0;
}

TEST(LldApi, VersionAndRecordLayout)
{
    EXPECT_EQ(lld_get_lld_version(), 16777285u);
    // The sizes pin the binary layout of the records that cross the interface. A new field or a
    // padding change that alters a size fails here, but swapping two fields of equal size does
    // not.
    EXPECT_EQ(sizeof(tagDevice), 608u);
    EXPECT_EQ(sizeof(TagPageInfo), 128u);
    EXPECT_EQ(sizeof(tagScanParameter), 1108u);
    EXPECT_EQ(sizeof(tagScannerAbility), 672u);
}

TEST(LldApi, NullArgumentsGiveTheirCodesBeforeTheHandleIsUsed)
{
    PrivateRoot root;
    ScriptedScanner object;
    DeviceHandle h = &object;
    // 77 marks the variable as unwritten; it is checked after the table, because the refused
    // feeder call gets its address.
    UINT8 status = 77;
    UINT32 len = 9;
    UINT8 page = 9, scan = 9;
    char buf[4] = {0};
    deviceTime when{};
    ScanParameter param{};
    ScannerAbility ability{};

    // The calls run while this array is being filled, from top to bottom, and the loop below only
    // compares results. The order of checks shows in pairs: cmd_write with a null buffer and count
    // 0 gives 20, with a good buffer and count 0 gives 4, so the null check comes first.
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"get_devices_list null list", lld_get_devices_list(nullptr, 5), -20},
        {"close null handle", lld_close_device(nullptr), 1},
        {"adf null handle", lld_get_adf_status(nullptr, &status), 1},
        {"read null handle", lld_read_scan(nullptr, reinterpret_cast<UINT8*>(buf), 4, &len, &page, &scan), 1},
        {"ability null record", lld_get_device_ability(h, nullptr), 20},
        {"set param null record", lld_set_scan_param(h, nullptr), 4},
        {"get param null record", lld_get_scan_param(h, nullptr), 20},
        {"set time null record", lld_set_device_time(h, nullptr), 20},
        {"get time null record", lld_get_device_time(h, nullptr), 20},
        {"cmd_write null buffer and zero count", lld_cmd_write(h, nullptr, 0), 20},
        {"cmd_write zero count", lld_cmd_write(h, buf, 0), 4},
        {"cmd_read null buffer", lld_cmd_read(h, nullptr, 4), 20},
        {"cmd_read zero count", lld_cmd_read(h, buf, 0), 4},
        {"callback null", lld_set_callback_fun(h, nullptr, nullptr), 20},
        {"jpeg tool null", lld_set_jpegtool_path(h, nullptr), 20},
        {"jpeg tool missing", lld_set_jpegtool_path(h, "/nonexistent/jpegtool"), 21},
        {"init imgdata", lld_init_imgdata_process(nullptr), 31},
        {"end scan", lld_end_scan(h), 0},
        {"last error", lld_get_last_error(), 0},
        {"set param with handle", lld_set_scan_param(h, &param), 31},
        {"ability with handle", lld_get_device_ability(h, &ability), 31},
        {"set time with handle", lld_set_device_time(h, &when), 31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(status, 77) << "a refused call writes no output";
    // Both refused writes stopped before SendData; the accepted write of 3 bytes below then brings
    // the total to 3.
    EXPECT_EQ(object.sent, 0u);

    EXPECT_EQ(lld_cmd_write(h, buf, 3), 0);
    EXPECT_EQ(object.sent, 3u);
    EXPECT_EQ(lld_set_callback_fun(h, &noteCallback, buf), 0);
    EXPECT_EQ(object.callback, &noteCallback);
    EXPECT_EQ(object.context, buf);
    EXPECT_EQ(lld_set_jpegtool_path(h, "/bin/sh"), 0);
    EXPECT_EQ(object.jpegToolPath(), "/bin/sh");
    EXPECT_EQ(lld_set_jpegtool_path(h, "/nonexistent/tool"), 21);
    EXPECT_EQ(object.jpegToolPath(), "/bin/sh") << "a missing tool keeps the earlier setting";
    // A tool named relative to the working folder is refused, even where it exists.
    char saved[4096];
    // The working folder belongs to the whole process, so it is saved here and put back below. The
    // check in between is an EXPECT, which does not return on failure, so the way back still runs.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir("/bin"), 0);
    EXPECT_EQ(lld_set_jpegtool_path(h, "sh"), 21);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(object.jpegToolPath(), "/bin/sh");
}

TEST(LldApi, ReadScanTurnsPoolCodesIntoFlags)
{
    // Page end and scan end are successes told through the flags: ERROR_PAGE_END with 100 bytes
    // gives result 0, length 100, page flag 1 and scan flag 0, while ERROR_SCAN_END raises both
    // flags. The image info, no data and abort codes come back as results of their own with both
    // flags 0.
    struct Case {
        int device;
        DWORD count;
        int result;
        UINT8 pageEnd;
        UINT8 scanEnd;
    } cases[] = {
        {ERROR_SCAN_END, 0, 0, 1, 1},     {ERROR_PAGE_END, 100, 0, 1, 0},  {ERROR_IMAGE_INFO, 128, 243, 0, 0},
        {ERROR_None, 4096, 0, 0, 0},      {ERROR_NO_DATA, 0, 255, 0, 0},   {ERROR_Abortscanjob, 0, 16, 0, 0},
    };
    for (const Case& c : cases) {
        ScriptedScanner object;
        object.readResult = c.device;
        object.readCount = c.count;
        UINT8 buffer[4096];
        // The 7s match no expected value, so a case passes only if the call writes the length and
        // both flags. That holds for the failing codes too: ERROR_NO_DATA must still set all three
        // to 0.
        UINT32 len = 7;
        UINT8 page = 7, scan = 7;
        EXPECT_EQ(lld_read_scan(&object, buffer, sizeof buffer, &len, &page, &scan), c.result) << c.device;
        EXPECT_EQ(len, c.count) << c.device;
        EXPECT_EQ(page, c.pageEnd) << c.device;
        EXPECT_EQ(scan, c.scanEnd) << c.device;
        EXPECT_EQ(object.lastReadSize, 4096);
    }
}

TEST(LldApi, FeederStatusMapsEmptyFeederToStatusOne)
{
    PrivateRoot root;
    // An empty feeder is an answer, not an error: result 0 with status 1. For busy and jammed the
    // expected status is still the starting 99, so a failing call must leave the output alone.
    struct Case {
        int device;
        int result;
        UINT8 status;
    } cases[] = {{ERROR_None, 0, 0}, {ScanDrv_STATUS_NO_DOCS, 0, 1}, {ScanDrv_STATUS_DEVICE_BUSY, 5, 99},
                 {ERROR_PaperJam, 7, 99}};
    for (const Case& c : cases) {
        ScriptedScanner object;
        object.adfResult = c.device;
        UINT8 status = 99;
        EXPECT_EQ(lld_get_adf_status(&object, &status), c.result) << c.device;
        EXPECT_EQ(status, c.status) << c.device;
    }
}

// Opens a USB record of the platform against a fake bus; returns the status
// and leaves the handle in *handle.
UINT8 openUsb(UINT8 platform, DeviceHandle* handle)
{
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    strcpy(dev.name, "Scanner");
    strcpy(dev.address, "usb:001:002");
    dev.vid = 0x7D5C;
    dev.pid = 0x1234;
    dev.connection = LLD_CONNECTION_USB;
    dev.platform = platform;
    return lld_open_device(&dev, handle);
}

TEST(LldApi, OpenDispatchesByPlatform)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    kovrel_testing::FakeUsb fake;
    // The ids and the bus and device numbers 1 and 2 must match the record built by openUsb, whose
    // address is "usb:001:002", or the opens below find nothing.
    kovrel_testing::FakeUsbDevice& dev = fake.addDevice(0x7D5C, 0x1234, 1, 2);
    dev.product = "Fake Scanner";
    dev.interfaces.push_back(kovrel_testing::scannerInterface());

    enum Kind { Packet, A3, M, None };
    struct Case {
        UINT8 platform;
        Kind kind;
    } cases[] = {{7, Packet}, {11, A3}, {13, A3}, {14, A3}, {15, A3}, {1, M},     {9, M},
                 {10, M},     {12, M},  {16, M},  {0, None}, {2, None}, {8, None}, {18, None},
                 {19, None},  {3, None}, {255, None}};
    for (const Case& c : cases) {
        // The sentinel is only compared, never followed. It shows whether a refused platform wrote
        // to the handle.
        DeviceHandle sentinel = reinterpret_cast<DeviceHandle>(0x1);
        DeviceHandle handle = sentinel;
        UINT8 ret = openUsb(c.platform, &handle);
        if (c.kind == None) {
            EXPECT_EQ(ret, 14) << int(c.platform);
            EXPECT_EQ(handle, sentinel) << "handle untouched for platform " << int(c.platform);
            continue;
        }
        ASSERT_EQ(ret, 0) << int(c.platform);
        auto* object = static_cast<IScanner*>(handle);
        // The three casts look at the runtime type, and one must succeed while the other two fail.
        // This also demands that none of the classes derives from another: if CTScanner_A3 were a
        // CTScanner, platform 11 would fail the first check.
        EXPECT_EQ(dynamic_cast<CTScanner*>(object) != nullptr, c.kind == Packet) << int(c.platform);
        EXPECT_EQ(dynamic_cast<CTScanner_A3*>(object) != nullptr, c.kind == A3) << int(c.platform);
        EXPECT_EQ(dynamic_cast<CTScanner_M*>(object) != nullptr, c.kind == M) << int(c.platform);
        EXPECT_EQ(lld_close_device(handle), 0);
        // One fake device serves the whole table, so a handle left open by one platform would also
        // spoil the count for the next.
        EXPECT_EQ(dev.openHandles, 0);
    }
}

TEST(LldApi, FailedOpenLeavesHandleAndReturnsTheStatus)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    kovrel_testing::FakeUsb fake;  // an empty bus: the device is not there
    DeviceHandle sentinel = reinterpret_cast<DeviceHandle>(0x2);
    DeviceHandle handle = sentinel;
    // Platform 11 is one that the dispatch accepts, so the 1 comes from the failed open and not
    // from the platform check, which answers 14.
    EXPECT_EQ(openUsb(11, &handle), 1);
    EXPECT_EQ(handle, sentinel);
}

TEST(LldApi, StristrIgnoresCase)
{
    const char* text = "USB Scanner";
    EXPECT_EQ(stristr(text, "scan"), text + 4);
    EXPECT_EQ(stristr(text, ""), text);
    // The needle is one letter longer than the tail of the text, so the search has to stop at the
    // terminator instead of matching "Scanner" alone.
    EXPECT_EQ(stristr(text, "SCANNERS"), nullptr);
    EXPECT_EQ(stristr(text, "usb s"), text);
    EXPECT_EQ(stristr("", "a"), nullptr);
}

TEST(LldApi, PortabilityFunctions)
{
    SleepRecorder sleeps;
    Sleep(25);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{25});
    UINT64 a = GetTickCount();
    UINT64 b = GetTickCount();
    EXPECT_LE(a, b);
    EXPECT_GE(getFreeMemory(), 0);
}

}  // namespace

namespace {

TEST(LldImgData, ChecksItsArgumentsAndAdjustsACopy)
{
    tagImgDataParameter p;
    memset(&p, 0, sizeof p);
    p.width = 8;
    p.height = 2;
    p.colorType = 2;  // grey
    p.mode = 0;       // to black and white
    p.resolution = 300;
    // Two lines of 8 grey pixels, one light (200) and one dark (50), 16 bytes in all.
    UINT8 in[16];
    memset(in, 200, 8);
    memset(in + 8, 50, 8);
    UINT8 out[16];
    memset(out, 0x5A, sizeof out);
    UINT32 outLen = 0;
    EXPECT_EQ(lld_imgdata_process(&p, nullptr, &outLen, in, 16), 20);
    EXPECT_EQ(lld_imgdata_process(&p, out, nullptr, in, 16), 20);
    EXPECT_EQ(lld_imgdata_process(&p, out, &outLen, nullptr, 16), 20);
    EXPECT_EQ(lld_imgdata_process(&p, out, &outLen, in, 0), 4);
    EXPECT_EQ(lld_imgdata_process(&p, out, &outLen, in, 15), 4) << "a buffer shorter than width x height";

    // Black and white output takes one bit per pixel with 1 for white: the eight 200s become 0xFF
    // and the eight 50s become 0x00. Neither equals the 0x5A fill, so both bytes must have been
    // written.
    ASSERT_EQ(lld_imgdata_process(&p, out, &outLen, in, 16), 0);
    EXPECT_EQ(outLen, 2u) << "one packed byte per line of 8 pixels";
    EXPECT_EQ(out[0], 0xFF) << "light line white";
    EXPECT_EQ(out[1], 0x00) << "dark line black";
    EXPECT_EQ(in[0], 200) << "the input is not changed";

    p.mode = 2;  // grey stays grey; no adjustment asked
    ASSERT_EQ(lld_imgdata_process(&p, out, &outLen, in, 16), 0);
    EXPECT_EQ(outLen, 16u);
    EXPECT_EQ(0, memcmp(out, in, 16));
}

}  // namespace
