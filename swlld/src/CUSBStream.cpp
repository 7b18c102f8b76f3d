// USB transport: device search by address form, lock file, interface and bulk endpoints.
#include "CUSBStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "PlatformFacts.h"
#include "lld_env.h"
#include "scani_debug.h"
#include "common/OwnFiles.h"
#include "common/UsbBackend.h"

namespace {

// Finds a scanner on USB, guards it with a lock file and moves bytes over its bulk endpoints.
// GetUSBMfpDev and Open both turn the address text into search criteria and walk the device list;
// the first then locks the location it found, the second opens the device, claims its scan
// interface and drains old input. Read and Write need the handle and endpoints that Open stored.
// Close gives up the interface and handle but keeps the lock, which lasts until UnLockScanner or
// the destructor. The libusb context is shared by the whole process under a mutex.
constexpr int kDefaultReadTimeoutMs = 120000;
constexpr unsigned kWriteTimeoutMs = 5000;
// Larger reads are split: 40000 bytes are asked for as 16384, 16384 and 7232.
constexpr UINT32 kMaxReadPiece = 16384;
// A device answers a read it has nothing for by waiting, not with empty
// transfers; a few in a row (a zero-length packet between blocks) are
// allowed, an endless run of them would keep the read from ever ending.
constexpr int kMaxEmptyTransfers = 8;
// A multiple of the 512-byte high-speed bulk packet, so whole packets fit into the scratch buffer.
constexpr int kResetPipeChunk = 10240;
constexpr unsigned kResetPipeReadTimeoutMs = 20;
constexpr UINT64 kResetPipeLimitMs = 2000;
constexpr UINT32 kSerialRetryPauseMs = 1500;
// Counts the retries after the first attempt, so an interface is claimed at most five times with
// 400 ms of pauses in between.
constexpr int kClaimRetries = 4;
constexpr UINT32 kClaimRetryPauseMs = 100;

// One libusb context for the whole process, made on first use. A test that
// swaps the backend gets a context of its own backend.
std::mutex g_contextMutex;
libusb_context* g_context = nullptr;
// The backend that made g_context; a different current backend makes ensureContext create a new
// context.
IUsbBackend* g_contextOwner = nullptr;

// Compares the whole name without regard to case, so "Scanner Data" matches but "scanner data 2"
// does not.
bool isScannerInterfaceName(const unsigned char* text)
{
    std::string lower(reinterpret_cast<const char*>(text));
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return lower == "scan" || lower == "scanner data" || lower == "cfg1intf0ffs";
}

// Reads a string descriptor as ASCII; an empty text when it cannot be read.
int readString(libusb_device_handle* handle, uint8_t index, unsigned char* out, int length)
{
    out[0] = '\0';
    // Index 0 is how a USB descriptor says that it has no such string, so no request is sent.
    if (index == 0)
        return LIBUSB_ERROR_NOT_FOUND;
    int n = usbBackend().getStringDescriptorAscii(handle, index, out, length);
    // The terminator index is capped at length - 1, so a result as long as the buffer still ends
    // inside it.
    if (n >= 0)
        out[std::min(n, length - 1)] = '\0';
    else
        out[0] = '\0';
    return n;
}

// Reads three characters at pos as a decimal number. "007" gives 7; text that is too short or does
// not begin with a number gives 0.
int parseThreeDigits(const char* text, size_t len, size_t pos)
{
    if (pos + 3 > len)
        return 0;
    char digits[4] = {text[pos], text[pos + 1], text[pos + 2], '\0'};
    return atoi(digits);
}

}  // namespace

// The search criteria taken from a device record. The ids are filled for every type, since they
// also select the fallback device.
struct CUSBStream::Wanted {
    UINT8 type = 0;  // 0 ids only, 1 bus and address, 2 serial number
    int bus = 0;
    int address = 0;
    std::string serial;
    std::string addressText;
    UINT16 vid = 0;
    UINT16 pid = 0;
};

// The result of a search. A non-null handle belongs to the caller, which has to close it; Open
// hands it to m_handle for that.
struct CUSBStream::Found {
    int bus = 0;
    int address = 0;
    UINT16 vid = 0;
    UINT16 pid = 0;
    libusb_device_handle* handle = nullptr;  // when the caller asked to open it
    std::string product;
    int openError = 0;
};

CUSBStream::CUSBStream()
    : m_handle(nullptr),
      m_interfaceNumber(-1),
      m_vid(0),
      m_pid(0),
      m_platform(0),
      m_busNumber(0),
      m_deviceAddress(0),
      m_findUsbType(0),
      m_lockFd(-1),
      m_outEndpoint(0),
      m_inEndpoint(0),
      m_timeoutMs(kDefaultReadTimeoutMs)
{
}

// Close does not touch the lock, so its descriptor is closed here separately, after the device has
// been let go.
CUSBStream::~CUSBStream()
{
    if (m_handle != nullptr)
        Close();
    if (m_lockFd != -1) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

// Bus 3 and address 7 give the prefix followed by "003_007". Programs exclude each other only if
// they build the same name, so the format is shared knowledge between them.
std::string CUSBStream::LockFileName(int busNumber, int deviceAddress)
{
    char name[256];
    std::string prefix = lld_fixed_path(lld_paths::kUsbLockPrefix);
    snprintf(name, sizeof name, "%s%03d_%03d", prefix.c_str(), busNumber, deviceAddress);
    return name;
}

int CUSBStream::ensureContext(libusb_context** ctx)
{
    // Held over both the check and the creation, so two threads opening their first device cannot
    // each make a context.
    std::lock_guard<std::mutex> lock(g_contextMutex);
    IUsbBackend* backend = &usbBackend();
    if (g_context == nullptr || g_contextOwner != backend) {
        libusb_context* made = nullptr;
        if (backend->init(&made) != LIBUSB_SUCCESS)
            return ERROR_NoConnet;
        g_context = made;
        g_contextOwner = backend;
    }
    *ctx = g_context;
    return ERROR_None;
}

// Sorts the address into three forms: empty means ids only, "usb:" means bus and address, and
// other text is handled as a serial number. "usbs:" does not contain "usb:", so it reaches the
// last branch.
void CUSBStream::parseAddress(const tagDevice* device, Wanted& wanted)
{
    // Bounded by the field size, because a completely filled field may have no terminator.
    size_t len = strnlen(device->address, sizeof device->address);
    wanted.addressText.assign(device->address, len);
    const char* text = wanted.addressText.c_str();
    if (len == 0) {
        wanted.type = 0;
    } else if (const char* usb = strstr(text, "usb:")) {
        wanted.type = 1;
        size_t base = static_cast<size_t>(usb - text);
        // The numbers sit at fixed offsets with one separator between them: "usb:003,007" gives
        // bus 3 from offset 4 and address 7 from offset 8.
        wanted.bus = parseThreeDigits(text, len, base + 4);
        wanted.address = parseThreeDigits(text, len, base + 8);
    } else {
        wanted.type = 2;
        // A bare "usbs:" leaves the serial empty, and then just the devices with matching ids are
        // candidates.
        if (strstr(text, "usbs:") != nullptr && len > 5)
            wanted.serial = wanted.addressText.substr(5);
    }
    wanted.vid = device->vid;
    wanted.pid = device->pid;
}

// Walks the device list as both GetUSBMfpDev and Open do. With openChosen the
// chosen device is opened before the list is freed.
int CUSBStream::searchDevice(const Wanted& wanted, const char* logPrefix, bool openChosen, Found& found)
{
    libusb_context* ctx = nullptr;
    if (ensureContext(&ctx) != ERROR_None)
        return ERROR_NoConnet;
    IUsbBackend& usb = usbBackend();
    libusb_device** list = nullptr;
    ssize_t count = usb.getDeviceList(ctx, &list);
    if (count < 0)
        return ERROR_NoConnet;

    // chosen is a device matched by address or serial number; fallback is the first one in the
    // list with the wanted ids. The fallback is used if no device was chosen.
    libusb_device* chosen = nullptr;
    libusb_device* fallback = nullptr;
    libusb_device_descriptor chosenDesc{};
    libusb_device_descriptor fallbackDesc{};
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc;
        if (usb.getDeviceDescriptor(dev, &desc) != LIBUSB_SUCCESS)
            continue;
        int bus = usb.getBusNumber(dev);
        int address = usb.getDeviceAddress(dev);
        bool busMatch = wanted.type == 1 && bus == wanted.bus && address == wanted.address;
        bool idMatch = desc.idVendor == wanted.vid && desc.idProduct == wanted.pid;
        // With a serial number to look for, every device is a candidate whatever its ids, because
        // the serial can be read only after opening it.
        bool candidate = busMatch || idMatch || (wanted.type == 2 && !wanted.serial.empty());
        if (!candidate) {
            scani_debug_msg("%sNot suport: vid = 0x%04x, pid = 0x%04x\n", logPrefix, desc.idVendor, desc.idProduct);
            scani_debug_msg("%sNot suport: busno = %03d, usbAddr = %03d\n", logPrefix, bus, address);
            continue;
        }
        // Noted before the trial open below, so a device with the right ids remains available even
        // if the exact match fails.
        if (idMatch && fallback == nullptr) {
            fallback = dev;
            fallbackDesc = desc;
        }
        // The location match counts only if the device can be opened. The trial handle is closed
        // at once, as a caller without openChosen needs no handle; after a failure the walk goes
        // on.
        if (wanted.type == 1 && busMatch) {
            libusb_device_handle* trial = nullptr;
            int ret = usb.open(dev, &trial);
            if (ret == LIBUSB_SUCCESS) {
                usb.close(trial);
                chosen = dev;
                chosenDesc = desc;
                break;
            }
            scani_debug_msg("%slibusb_open(%d, %d) failed, nRet = %d\n", logPrefix, bus, address, ret);
        } else if (wanted.type == 2) {
            libusb_device_handle* trial = nullptr;
            int ret = usb.open(dev, &trial);
            if (ret != LIBUSB_SUCCESS) {
                scani_debug_msg("%slibusb_open(%d, %d) failed, nRet = %d\n", logPrefix, bus, address, ret);
                continue;
            }
            unsigned char serial[256];
            int n = readString(trial, desc.iSerialNumber, serial, sizeof serial);
            // A timeout gets one more attempt after a pause of 1.5 seconds; other errors leave the
            // text empty and the device unmatched.
            if (n == LIBUSB_ERROR_TIMEOUT) {
                Sleep(kSerialRetryPauseMs);
                n = readString(trial, desc.iSerialNumber, serial, sizeof serial);
            }
            usb.close(trial);
            const char* text = wanted.addressText.c_str();
            // Searches the address text for the serial the device reports, the reverse of looking
            // up wanted.serial. For "usbs:AB12" a device reporting "AB12" is found at offset 5. An
            // empty serial is kept out because strstr finds an empty string everywhere.
            const char* at = serial[0] != '\0' ? strstr(text, reinterpret_cast<const char*>(serial)) : nullptr;
            if (at != nullptr && at > text) {
                chosen = dev;
                chosenDesc = desc;
                break;
            }
        }
    }

    int result = ERROR_None;
    // The fallback lets a device be found after it was plugged in again: a record for address 7
    // still leads to the same ids at address 9.
    libusb_device* use = chosen != nullptr ? chosen : fallback;
    const libusb_device_descriptor& useDesc = chosen != nullptr ? chosenDesc : fallbackDesc;
    if (use == nullptr) {
        result = ERROR_NoConnet;
    } else {
        found.bus = usb.getBusNumber(use);
        found.address = usb.getDeviceAddress(use);
        found.vid = useDesc.idVendor;
        found.pid = useDesc.idProduct;
        // Without openChosen the caller learns just the location and ids, and found.handle stays
        // null.
        if (openChosen) {
            libusb_device_handle* handle = nullptr;
            int ret = usb.open(use, &handle);
            if (ret != LIBUSB_SUCCESS) {
                scani_debug_msg("libusb_open(%d, %d)  != LIBUSB_SUCCESS, nRet = %d\n", found.bus, found.address, ret);
                found.openError = ret;
                result = ERROR_NoConnet;
            } else {
                found.handle = handle;
                unsigned char product[256];
                // An unreadable product name comes back empty, which is not an error; Open then
                // leaves the name in the record alone.
                readString(handle, useDesc.iProduct, product, sizeof product);
                found.product = reinterpret_cast<const char*>(product);
            }
        }
    }
    // Drops the list's references to the devices, so it has to come after the last use of them. An
    // opened handle holds a reference of its own.
    usb.freeDeviceList(list, 1);
    return result;
}

// Opens the lock file that every user's programs share (never through a planted
// link or a second name; mode 0666) and takes an exclusive non-blocking lock on it.
int CUSBStream::takeLock(int busNumber, int deviceAddress, const char* who)
{
    std::string name = LockFileName(busNumber, deviceAddress);
    // Failing to open the file is reported as busy, just like a lock held elsewhere, so callers
    // have one result to handle.
    const int fd = kovrel::openSharedLockFile(name.c_str());
    if (fd < 0) {
        scani_debug_msg("%s: create %s fail! \n", who, name.c_str());
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // LOCK_NB makes this return at once instead of waiting for the other holder to finish.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        scani_debug_msg("%s: scanner may be busy.\n", who);
        ::close(fd);
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // The lock lives as long as this descriptor, so it is kept open and not closed on success.
    m_lockFd = fd;
    return ERROR_None;
}

// Locks the place where the device was found, which can differ from the address in the record when
// the fallback was used. The bus and address members are not set here; Open does that.
int CUSBStream::GetUSBMfpDev(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    Wanted wanted;
    parseAddress(device, wanted);
    m_platform = device->platform;
    Found found;
    int ret = searchDevice(wanted, "GetUSBMfpDev:", false, found);
    if (ret != ERROR_None)
        return ret;
    return takeLock(found.bus, found.address, "GetUSBMfpDev");
}

// Stores the requested values first and replaces them with the found ones after a successful
// search. After a failed search the members therefore still show what was asked for, and m_handle
// is unchanged.
int CUSBStream::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    Wanted wanted;
    parseAddress(device, wanted);
    m_vid = device->vid;
    m_pid = device->pid;
    m_findUsbType = wanted.type;
    m_platform = device->platform;
    m_busNumber = static_cast<UINT8>(wanted.bus);
    m_deviceAddress = static_cast<UINT8>(wanted.address);

    Found found;
    int ret = searchDevice(wanted, "", true, found);
    if (ret != ERROR_None)
        return ret;
    m_busNumber = static_cast<UINT8>(found.bus);
    m_deviceAddress = static_cast<UINT8>(found.address);
    m_vid = found.vid;
    m_pid = found.pid;
    // The record gets the real ids, which may differ from the requested ones after a match by
    // location or serial number.
    device->vid = found.vid;
    device->pid = found.pid;

    GetUsbEndPoint(usbBackend().getDevice(found.handle), found.handle, &m_inEndpoint, &m_outEndpoint);
    if (!found.product.empty()) {
        // Clearing the field and copying one byte less than its size keeps the name terminated
        // even when it is cut.
        memset(device->name, 0, sizeof device->name);
        strncpy(device->name, found.product.c_str(), sizeof device->name - 1);
    }
    m_handle = found.handle;
    // Must follow the assignment of m_handle and the endpoints, since ResetPipe does nothing
    // without a handle and reads from m_inEndpoint.
    ResetPipe();
    return ERROR_None;
}

// Picks the interface by its descriptor text, claims it and collects its bulk endpoints. in and
// out keep their old values when no endpoint is found. If several bulk endpoints share a
// direction, the last one wins.
void CUSBStream::GetUsbEndPoint(libusb_device* device, libusb_device_handle* handle, UINT8* in, UINT8* out)
{
    IUsbBackend& usb = usbBackend();
    libusb_config_descriptor* config = nullptr;
    if (usb.getConfigDescriptor(device, 0, &config) != LIBUSB_SUCCESS || config == nullptr) {
        scani_debug_msg("libusb_get_config_descriptor != LIBUSB_SUCCESS\n");
        return;
    }
    // -1 tells Close that there is no interface to release.
    m_interfaceNumber = -1;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting < 1)
            continue;
        unsigned char text[256];
        readString(handle, iface.altsetting[0].iInterface, text, sizeof text);
        if (!isScannerInterfaceName(text))
            continue;
        m_interfaceNumber = iface.altsetting[0].bInterfaceNumber;
        int ret = usb.claimInterface(handle, m_interfaceNumber);
        // Another program may hold the interface for a moment, so a failed claim is repeated with
        // 100 ms pauses.
        for (int retry = 0; ret != LIBUSB_SUCCESS && retry < kClaimRetries; ++retry) {
            scani_debug_msg("%d: libusb_claim_interface  != LIBUSB_SUCCESS, nRet = %d, and retry\n", m_interfaceNumber,
                            ret);
            Sleep(kClaimRetryPauseMs);
            ret = usb.claimInterface(handle, m_interfaceNumber);
        }
        if (ret != LIBUSB_SUCCESS) {
            scani_debug_msg("%d: libusb_claim_interface  != LIBUSB_SUCCESS, nRet = %d, and return\n",
                            m_interfaceNumber, ret);
            // Leaves the loop instead of the method, so that the configuration descriptor is still
            // freed below.
            break;
        }
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            // Alternate settings can carry names of their own, so each is checked before its
            // endpoints are used.
            readString(handle, alt.iInterface, text, sizeof text);
            if (!isScannerInterfaceName(text))
                continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if (ep.bmAttributes != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // Bit 7 of a USB endpoint address gives the direction: 0x81 is read from, 0x02 is
                // written to.
                if (ep.bEndpointAddress & 0x80) {
                    *in = ep.bEndpointAddress;
                    scani_debug_msg("Get EndPointRead = 0x%02x\n", ep.bEndpointAddress);
                } else {
                    *out = ep.bEndpointAddress;
                    scani_debug_msg("Get EndPointWrite = 0x%02x\n", ep.bEndpointAddress);
                }
            }
        }
    }
    usb.freeConfigDescriptor(config);
}

// Reads and throws away what the device still has queued, so that the next answer does not start
// with leftovers. It ends at the first transfer without data, normally after 20 ms of silence.
void CUSBStream::ResetPipe()
{
    if (m_handle != nullptr) {
        unsigned char scratch[kResetPipeChunk];
        UINT64 start = GetTickCount();
        int actLen = 0;
        for (;;) {
            actLen = 0;
            int ret = usbBackend().bulkTransfer(m_handle, m_inEndpoint, scratch, kResetPipeChunk, &actLen,
                                                kResetPipeReadTimeoutMs);
            (void)ret;
            // Judged by the byte count and not the return code, because a transfer that times out
            // can still have delivered data.
            if (actLen <= 0)
                break;
            // Stops a device that keeps sending from holding Open here for ever.
            if (GetTickCount() - start >= kResetPipeLimitMs) {
                scani_debug_msg("clearRemainData: actLen = %d, and clear Data 2 sec timeout \n", actLen);
                break;
            }
        }
    }
    scani_debug_msg("CUSBStream::IOCTL_RESET_PIPE\n");
}

// Can be called again without effect, since m_handle is cleared. The lock file is deliberately not
// part of it: the scanner stays reserved after Close.
int CUSBStream::Close()
{
    IUsbBackend& usb = usbBackend();
    if (m_handle != nullptr) {
        if (m_interfaceNumber != -1) {
            // Has to come before the release, because the alternate setting can be changed only
            // while the interface is claimed.
            if (!platformFacts(m_platform).has(Fact::KeepsUsbAltSettingOnClose))
                usb.setInterfaceAltSetting(m_handle, m_interfaceNumber, 0);
            usb.releaseInterface(m_handle, m_interfaceNumber);
        }
        usb.close(m_handle);
        m_handle = nullptr;
    }
    return ERROR_None;
}

// Loops until count bytes have arrived or a transfer fails. On failure done is not written, and
// the buffer may already hold part of the data. A count of 0 succeeds without a transfer.
int CUSBStream::Read(char* buffer, UINT32 count, UINT32* done)
{
    UINT32 remaining = count;
    unsigned char* position = reinterpret_cast<unsigned char*>(buffer);
    int emptyInARow = 0;
    while (remaining > 0) {
        int piece = static_cast<int>(std::min(kMaxReadPiece, remaining));
        int got = 0;
        // The timeout applies to each piece, not to the whole read, and is loaded anew every time,
        // so a change made on another thread takes effect with the next piece.
        int ret = usbBackend().bulkTransfer(m_handle, m_inEndpoint, position, piece, &got,
                                            lld_clock().peerWaitMs(static_cast<UINT32>(m_timeoutMs.load())));
        if (ret != LIBUSB_SUCCESS) {
            if (ret == LIBUSB_ERROR_OVERFLOW) {
                scani_debug_msg("over flow\n");
                return ERROR_ConnectionLost;
            }
            if (ret == LIBUSB_ERROR_NO_DEVICE) {
                scani_debug_msg("disconnect\n");
                return ERROR_NoConnet;
            }
            scani_debug_msg("libusb_bulk_transfer,return = %d\n", ret);
            return ERROR_ConnectionLost;
        }
        // Keeps got within the piece, so that position stays in the buffer and the unsigned
        // remaining cannot wrap below zero.
        got = std::max(0, std::min(got, piece));
        // The eighth empty transfer in a row fails the read; seven followed by data are accepted
        // and the count starts again.
        if (got == 0 && ++emptyInARow >= kMaxEmptyTransfers) {
            scani_debug_msg("libusb_bulk_transfer: %d empty transfers in a row\n", emptyInARow);
            return ERROR_ConnectionLost;
        }
        if (got > 0)
            emptyInARow = 0;
        position += got;
        remaining -= static_cast<UINT32>(got);
    }
    if (done != nullptr)
        *done = count;
    return ERROR_None;
}

// Sends everything in one transfer with a fixed 5-second limit that SetMFPTimeOut does not change.
// done is written on failure too, and success can come with fewer bytes than count, so callers of
// this form must compare.
int CUSBStream::Write(char* buffer, UINT32 count, UINT32* done)
{
    int sent = 0;
    int ret = usbBackend().bulkTransfer(m_handle, m_outEndpoint, reinterpret_cast<unsigned char*>(buffer),
                                        static_cast<int>(count), &sent, kWriteTimeoutMs);
    if (done != nullptr)
        *done = static_cast<UINT32>(std::max(0, sent));
    if (ret == LIBUSB_SUCCESS)
        return ERROR_None;
    return ret == LIBUSB_ERROR_NO_DEVICE ? ERROR_NoConnet : ERROR_ConnectionLost;
}

int CUSBStream::Read(char* buffer, UINT32 count)
{
    UINT32 done = 0;
    int ret = Read(buffer, count, &done);
    if (ret != ERROR_None)
        return ret;
    // The longer form succeeds only with the full count, so this restates its promise for callers
    // that pass no done.
    return done < count ? ERROR_ConnectionLost : ERROR_None;
}

int CUSBStream::Write(char* buffer, UINT32 count)
{
    UINT32 done = 0;
    int ret = Write(buffer, count, &done);
    if (ret != ERROR_None)
        return ret;
    // Needed because the longer form can report success after a short write.
    return done < count ? ERROR_ConnectionLost : ERROR_None;
}

// 30 seconds are stored as 30000 ms. A transfer already running keeps the limit it was started
// with.
int CUSBStream::SetMFPTimeOut(int seconds)
{
    m_timeoutMs = seconds * 1000;
    return ERROR_None;
}

int CUSBStream::LockScanner()
{
    // A stream that already holds a lock is refused, as a second flock on a
    // new descriptor would be, and keeps the lock it holds.
    if (m_lockFd != -1) {
        scani_debug_msg("LockScanner: scanner may be busy.\n");
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // Uses the location stored by Open, so Open has to come first for the lock to name the right
    // device.
    return takeLock(m_busNumber, m_deviceAddress, "LockScanner");
}

// Closing the descriptor gives up the lock; the file itself stays for the next user. Calling it
// without a lock is harmless.
int CUSBStream::UnLockScanner()
{
    if (m_lockFd != -1)
        ::close(m_lockFd);
    m_lockFd = -1;
    return ERROR_None;
}

// Takes out before in, the reverse of GetUsbEndPoint, and the compiler cannot notice a swap. The
// values replace those found by Open.
void CUSBStream::SetUSBEndPoint_K(UINT8 out, UINT8 in)
{
    m_outEndpoint = out;
    m_inEndpoint = in;
}
