// The USB transport against a scripted fake bus: address forms, lock file, endpoints, reads in pieces.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CUSBStream.h"
#include "lldscan/DriverTestEnv.h"
#include "fakeusb/FakeUsb.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::SleepRecorder;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;
using kovrel_testing::scannerInterface;

// Checks CUSBStream alone, with the test playing the device through FakeUsb. The usual path is a
// record, then GetUSBMfpDev, which picks a device and takes its lock file, then Open, which claims
// the interface, finds the endpoints and drains old input, then Read and Write. Open also works
// without the lock step, and many tests use it that way. The fake logs each transfer with its size
// and timeout, and SleepRecorder keeps the pauses, so retries are checked by their exact values.
constexpr UINT16 kVid = 0x7D5C;
constexpr UINT16 kPid = 0xA101;

// The name is filled in so that a test can see Open replace it with the product string. An empty
// address leaves the ids as the only way to find the device.
tagDevice record(const char* address, UINT16 vid = kVid, UINT16 pid = kPid, UINT8 platform = 11)
{
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    strcpy(dev.name, "Record Name");
    snprintf(dev.address, sizeof dev.address, "%s", address);
    dev.vid = vid;
    dev.pid = pid;
    dev.connection = LLD_CONNECTION_USB;
    dev.platform = platform;
    return dev;
}

// The returned reference is the fake's own device, so a test can change its behaviour after the
// stream is open.
FakeUsbDevice& addScanner(FakeUsb& fake, UINT16 vid, UINT16 pid, UINT8 bus, UINT8 address,
                          const std::string& serial = "", const std::string& product = "")
{
    FakeUsbDevice& dev = fake.addDevice(vid, pid, bus, address);
    dev.serial = serial;
    dev.product = product;
    dev.interfaces.push_back(scannerInterface());
    return dev;
}

// lstat does not follow links, so a link counts as existing even when its target is missing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class UsbStream : public ::testing::Test {
protected:
    PrivateRoot root;
    SleepRecorder sleeps;
    FakeUsb fake;
};

TEST_F(UsbStream, AddressFormsChooseTheDevice)
{
    // Two devices carry the ids of the record, and the one added first is the one expected when
    // only the ids decide. The search for SERIAL-B has to get past this one and past the device
    // without a serial.
    addScanner(fake, kVid, kPid, 1, 5, "SERIAL-A", "First");            // ids of the record
    addScanner(fake, 0x1111, 0x2222, 3, 12, "ABC123", "Bus Three");     // other ids
    addScanner(fake, 0x1111, 0x3333, 4, 2, "", "No Serial");            // other ids, no serial
    addScanner(fake, kVid, kPid, 2, 7, "SERIAL-B", "Second");           // ids again

    struct Case {
        const char* address;
        int result;
        int bus;
        int deviceAddress;
        const char* product;
    } cases[] = {
        {"usb:003:012", 0, 3, 12, "Bus Three"},
        {"usbs:ABC123", 0, 3, 12, "Bus Three"},
        {"", 0, 1, 5, "First"},
        {"usb:009:009", 0, 1, 5, "First"},  // nobody there: the first device with the ids
        {"usbs:SERIAL-B", 0, 2, 7, "Second"},
    };
    for (const Case& c : cases) {
        tagDevice dev = record(c.address);
        CUSBStream stream;
        ASSERT_EQ(stream.GetUSBMfpDev(&dev), c.result) << c.address;
        EXPECT_TRUE(stream.holdsLock()) << c.address;
        EXPECT_TRUE(exists(CUSBStream::LockFileName(c.bus, c.deviceAddress))) << c.address;
        ASSERT_EQ(stream.Open(&dev), c.result) << c.address;
        EXPECT_EQ(stream.busNumber(), c.bus) << c.address;
        EXPECT_EQ(stream.deviceAddress(), c.deviceAddress) << c.address;
        EXPECT_STREQ(dev.name, c.product) << c.address;
        // The first two cases lead to the same device, so a lock left held here would make the
        // second one fail with 5.
        stream.UnLockScanner();
        stream.Close();
    }
    // Bus and address are padded to three digits: 3 and 12 give 003_012.
    EXPECT_EQ(CUSBStream::LockFileName(3, 12), root.tmp(".kvl_scan_lock_usb_003_012"));
}

TEST_F(UsbStream, OpenRecordsTheFoundIdsAndTheFindType)
{
    addScanner(fake, 0x1111, 0x2222, 3, 12, "ABC123", "Bus Three");
    tagDevice dev = record("usb:003:012");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    // Type 1 is the result for a device found by its bus and address. The record came with kVid
    // and kPid, and Open overwrites them with the ids of the device it found.
    EXPECT_EQ(stream.findUsbType(), 1);
    EXPECT_EQ(dev.vid, 0x1111);
    EXPECT_EQ(dev.pid, 0x2222);
    EXPECT_EQ(stream.vid(), 0x1111);
    EXPECT_EQ(stream.interfaceNumber(), 0);
    EXPECT_EQ(stream.inEndpoint(), 0x81);
    EXPECT_EQ(stream.outEndpoint(), 0x02);
}

TEST_F(UsbStream, DeviceWithoutSerialIsNeverChosenBySerial)
{
    // The ids differ from the record's too, so the fallback to the ids cannot find this device
    // either and the result is 1.
    addScanner(fake, 0x1111, 0x3333, 4, 2, "", "No Serial");
    tagDevice dev = record("usbs:ABC");
    CUSBStream stream;
    EXPECT_EQ(stream.GetUSBMfpDev(&dev), 1);
    EXPECT_FALSE(stream.holdsLock());
    EXPECT_EQ(stream.Open(&dev), 1);
}

TEST_F(UsbStream, SerialReadThatTimesOutIsTriedAgainAfterAPause)
{
    FakeUsbDevice& d = addScanner(fake, 0x1111, 0x2222, 3, 12, "ABC123");
    d.serialTimeouts = 1;
    tagDevice dev = record("usbs:ABC123");
    CUSBStream stream;
    EXPECT_EQ(stream.GetUSBMfpDev(&dev), 0);
    // One timeout costs one pause of 1500 ms, and the second attempt reads the serial.
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{1500});
}

TEST_F(UsbStream, UnopenableDeviceAtTheAddressFallsBackToTheIds)
{
    FakeUsbDevice& there = addScanner(fake, 0x1111, 0x2222, 3, 12);
    there.openFails = true;
    addScanner(fake, kVid, kPid, 2, 7);
    tagDevice dev = record("usb:003:012");
    CUSBStream stream;
    EXPECT_EQ(stream.GetUSBMfpDev(&dev), 0);
    // The lock belongs to the device that was chosen in the end, not to the address the record
    // asked for.
    EXPECT_TRUE(exists(CUSBStream::LockFileName(2, 7)));
    EXPECT_FALSE(exists(CUSBStream::LockFileName(3, 12)));
}

// Runs GetUSBMfpDev in a forked child and returns its status.
int lockInChild(const tagDevice& dev)
{
    pid_t pid = fork();
    if (pid == 0) {
        tagDevice copy = dev;
        CUSBStream stream;
        // _exit skips destructors and exit handlers, so the child does not tear down its copy of
        // the fixture or of the test program. The status travels as the exit code, and the parent
        // returns -1 if the child did not exit normally.
        _exit(stream.GetUSBMfpDev(&copy));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UsbStream, LockFileExcludesASecondProcessUntilReleased)
{
    addScanner(fake, kVid, kPid, 3, 12);
    tagDevice dev = record("usb:003:012");
    CUSBStream first;
    ASSERT_EQ(first.GetUSBMfpDev(&dev), 0);
    ASSERT_EQ(first.Open(&dev), 0);
    EXPECT_EQ(lockInChild(dev), 5);

    CUSBStream sameProcess;
    EXPECT_EQ(sameProcess.GetUSBMfpDev(&dev), 5) << "a second stream in one process is refused too";
    EXPECT_EQ(first.LockScanner(), 5) << "locking again through a new descriptor is refused";
    EXPECT_TRUE(first.holdsLock()) << "and the held lock stays";

    first.UnLockScanner();
    // The child ends while it holds the lock it has just taken. The lock goes with the process,
    // which is why LockScanner succeeds again at the end of this test.
    EXPECT_EQ(lockInChild(dev), 0);
    std::string name = CUSBStream::LockFileName(3, 12);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0) << "the lock file stays";
    // A file created under the common umask 022 would end up as 0644, so the full 0666 shows that
    // the mode does not depend on such a mask. It lets processes of other users open the same lock
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(first.LockScanner(), 0);
}

TEST_F(UsbStream, LockFileThatIsALinkIsRefused)
{
    addScanner(fake, kVid, kPid, 3, 12);
    kovrel_testing::TempDir elsewhere("swlld-victim");
    std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(kovrel_testing::writeFile(victim, "keep"));
    // The mode is set apart from the 0666 of a lock file, so a mode change made through the link
    // would show in the last check.
    chmod(victim.c_str(), 0600);
    ASSERT_EQ(symlink(victim.c_str(), CUSBStream::LockFileName(3, 12).c_str()), 0);
    tagDevice dev = record("usb:003:012");
    CUSBStream stream;
    EXPECT_EQ(stream.GetUSBMfpDev(&dev), 5);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsbStream, ReadComesInPiecesOfAtMost16384)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    fake.queueIn(d, data);
    // Open makes transfers of its own when it drains the pipe; they are dropped so that the list
    // holds only those of Read.
    fake.clearTransfers();

    std::vector<char> buffer(40000);
    UINT32 done = 0;
    ASSERT_EQ(stream.Read(buffer.data(), 40000, &done), 0);
    EXPECT_EQ(done, 40000u);
    EXPECT_EQ(0, memcmp(buffer.data(), data.data(), data.size()));
    std::vector<int> pieces;
    for (const auto& t : fake.transfers()) {
        pieces.push_back(t.requested);
        EXPECT_EQ(t.endpoint, 0x81);
        // 120000 ms is the read timeout as long as SetMFPTimeOut has not been called.
        EXPECT_EQ(t.timeoutMs, 120000u);
    }
    // 40000 bytes are two full pieces of 16384 and a rest of 7232.
    EXPECT_EQ(pieces, (std::vector<int>{16384, 16384, 7232}));
}

TEST_F(UsbStream, ShortTransfersAreAskedAgainForTheRest)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    d.maxPerTransfer = 4000;
    fake.queueIn(d, std::vector<uint8_t>(10000, 0x5A));
    fake.clearTransfers();
    std::vector<char> buffer(10000);
    ASSERT_EQ(stream.Read(buffer.data(), 10000), 0);
    std::vector<int> asked;
    for (const auto& t : fake.transfers())
        asked.push_back(t.requested);
    // Each request asks for all that is still missing: 10000, then 10000 - 4000 = 6000, then 2000.
    // All are below 16384, so none is cut.
    EXPECT_EQ(asked, (std::vector<int>{10000, 6000, 2000}));
}

TEST_F(UsbStream, TransferFailuresGiveTheirCodes)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    std::vector<char> buffer(40000);

    d.maxPerTransfer = 16384;
    fake.queueIn(d, std::vector<uint8_t>(40000, 1));
    // The first piece of 16384 bytes arrives and the device then vanishes, so the read fails with
    // part of the data already taken.
    d.unplugAfterInTransfers = 1;
    UINT32 done = 12345;
    EXPECT_EQ(stream.Read(buffer.data(), 40000, &done), 1) << "unplugged during the read";
    EXPECT_EQ(done, 12345u) << "done is not written on failure";
    char small[4] = {1, 2, 3, 4};
    EXPECT_EQ(stream.Write(small, 4), 1);

    // With the device back and its queue empty, the read has nothing to fetch. That gives 2, where
    // a missing device gave 1.
    d.unplugged = false;
    d.inData.clear();
    EXPECT_EQ(stream.Read(buffer.data(), 10), 2) << "a read that times out";
}

TEST_F(UsbStream, DeviceThatAnswersOnlyWithEmptyTransfersEndsTheRead)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    std::vector<char> buffer(100);

    // Empty transfers without end fail the read instead of holding it.
    d.maxPerTransfer = 0;
    // The bytes are queued, but a limit of 0 per transfer means that each transfer succeeds and
    // brings nothing.
    fake.queueIn(d, std::vector<uint8_t>(100, 3));
    fake.clearTransfers();
    EXPECT_EQ(stream.Read(buffer.data(), 100), 2) << "only empty transfers";
    EXPECT_LT(fake.transfers().size(), 100u);

    // Removes the undelivered bytes of value 3, so a 4 at the end of the buffer proves that the
    // new data arrived.
    d.inData.clear();
    d.maxPerTransfer = 50;
    fake.queueIn(d, std::vector<uint8_t>(100, 4));
    EXPECT_EQ(stream.Read(buffer.data(), 100), 0) << "data flows again";
    EXPECT_EQ(buffer[99], 4);
}

TEST_F(UsbStream, TimeoutsOfReadsAndWrites)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    EXPECT_EQ(stream.SetMFPTimeOut(30), 0);
    fake.queueIn(d, std::vector<uint8_t>(8, 1));
    fake.clearTransfers();
    char buffer[8] = {0};
    ASSERT_EQ(stream.Read(buffer, 8), 0);
    UINT32 sent = 0;
    ASSERT_EQ(stream.Write(buffer, 8, &sent), 0);
    EXPECT_EQ(sent, 8u);
    std::vector<kovrel_testing::FakeTransfer> t = fake.transfers();
    ASSERT_EQ(t.size(), 2u);
    // The 30 seconds become 30000 ms for reads, while writes keep their own 5000 ms.
    EXPECT_EQ(t[0].timeoutMs, 30000u);
    EXPECT_EQ(t[1].endpoint, 0x02);
    EXPECT_EQ(t[1].timeoutMs, 5000u);
    EXPECT_EQ(fake.written(d), std::vector<uint8_t>(8, 1));
}

TEST_F(UsbStream, OpenDiscardsStaleDataInTheInPipe)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    // One drain read takes at most 10240 bytes and would leave 14760 behind, so an empty queue
    // shows that Open repeats it.
    fake.queueIn(d, std::vector<uint8_t>(25000, 9));
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    EXPECT_TRUE(d.inData.empty());
    bool sawDrainRead = false;
    // The drain is recognised by its size of 10240 and its timeout of 20 ms, which keeps the wait
    // short when the pipe is already empty.
    for (const auto& t : fake.transfers())
        sawDrainRead = sawDrainRead || (t.requested == 10240 && t.timeoutMs == 20u);
    EXPECT_TRUE(sawDrainRead);
}

TEST_F(UsbStream, InterfaceIsChosenByItsNameAndClaimedWithRetries)
{
    FakeUsbDevice& d = fake.addDevice(kVid, kPid, 1, 5);
    kovrel_testing::FakeInterface printer = scannerInterface(0, "Printer");
    printer.alts[0].endpoints = {{0x83, LIBUSB_TRANSFER_TYPE_BULK}, {0x04, LIBUSB_TRANSFER_TYPE_BULK}};
    kovrel_testing::FakeInterface scan = scannerInterface(2, "SCAN");
    scan.alts[0].endpoints.push_back({0x85, LIBUSB_TRANSFER_TYPE_INTERRUPT});
    // The printer comes first, so taking the first interface would give number 0 and endpoints
    // 0x83 and 0x04 instead of those expected below.
    d.interfaces = {printer, scan};
    // Two refused claims cost two pauses of 100 ms, and the third attempt succeeds.
    d.claimFailures = 2;
    tagDevice dev = record("", kVid, kPid, 11);
    {
        CUSBStream stream;
        ASSERT_EQ(stream.Open(&dev), 0);
        EXPECT_EQ(stream.interfaceNumber(), 2);
        EXPECT_EQ(stream.inEndpoint(), 0x81) << "the interrupt endpoint is passed over";
        EXPECT_EQ(stream.outEndpoint(), 0x02);
        EXPECT_EQ(d.claimed, std::vector<int>{2});
        EXPECT_EQ(sleeps.sleeps(), (std::vector<UINT32>{100, 100}));
        stream.Close();
        EXPECT_EQ(d.altSettingsSet, (std::vector<std::pair<int, int>>{{2, 0}}));
        EXPECT_EQ(d.released, std::vector<int>{2});
        EXPECT_EQ(d.openHandles, 0);
    }
    // Platforms 4 and 5 keep the alternate setting at close.
    d.altSettingsSet.clear();
    tagDevice four = record("", kVid, kPid, 4);
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&four), 0);
    stream.Close();
    EXPECT_TRUE(d.altSettingsSet.empty());
}

TEST_F(UsbStream, UnclaimableInterfaceStillOpensAndTheFirstTransferFails)
{
    FakeUsbDevice& d = addScanner(fake, kVid, kPid, 1, 5);
    // More refusals than Open has attempts. It stops after four pauses and still returns 0 with
    // the endpoint left at 0, so the caller learns of the failure from the first transfer.
    d.claimFailures = 100;
    tagDevice dev = record("");
    CUSBStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    EXPECT_EQ(stream.interfaceNumber(), 0);
    EXPECT_EQ(stream.inEndpoint(), 0);
    EXPECT_EQ(sleeps.sleeps().size(), 4u);
    char buffer[4];
    EXPECT_NE(stream.Read(buffer, 4), 0);
}

}  // namespace
