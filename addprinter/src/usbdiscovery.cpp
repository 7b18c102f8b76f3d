// USB printer identity: device id, device URI and manufacturer.
#include "usbdiscovery.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "commoninterface.h"
#include "discovery_log.h"
#include "interface.h"
#include "common/UsbBackend.h"

namespace {

constexpr unsigned char kPrinterClass = 7;
constexpr unsigned char kPrinterSubClass = 1;
// The interface string the raw-access open looks for.
constexpr int kPrinterInterfaceString = 5;
constexpr int kSerialBufferSize = 128;
constexpr unsigned int kControlTimeoutMs = 2000;
// The drain takes 10 ms of silence as the end of the old data, so a quiet device costs the caller
// hardly any time.
constexpr unsigned int kDrainTimeoutMs = 10;
constexpr int kDrainBufferSize = 4096;
// At most this many drain reads (4 MiB): a device that never stops sending
// does not hold the caller for ever.
constexpr int kMaxDrainReads = 1024;
constexpr unsigned int kWriteTimeoutMs = 5000;
constexpr unsigned int kReadTimeoutMs = 20000;

// The raw-access interface's own libusb context, counted like libusb's
// default context: made by the first open, ended by the last close.
std::mutex g_rawMutex;
// Read and written under g_rawMutex together with the counter below; it is non-null exactly while
// g_rawUsers is above zero.
libusb_context* g_rawContext = nullptr;
int g_rawUsers = 0;

// Each non-null result counts one user and must be matched by one rawContextRelease(). A null
// result counts nobody, so it must not be released.
libusb_context* rawContextAcquire()
{
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (g_rawUsers == 0 && usbBackend().init(&g_rawContext) != LIBUSB_SUCCESS) {
        g_rawContext = nullptr;
        return nullptr;
    }
    ++g_rawUsers;
    return g_rawContext;
}

// With two devices open the count is 2: the first release leaves 1 and the context stays, the
// second ends it. Handles must be closed before their release, since libusb_exit expects no open
// ones.
void rawContextRelease()
{
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (g_rawUsers == 0)
        return;
    if (--g_rawUsers == 0) {
        usbBackend().exit(g_rawContext);
        g_rawContext = nullptr;
    }
}

// Whether serial is one whole value of text: the text itself, or a part of
// it between the delimiters of a device URI or device id, percent-decoded;
// letter case ignored.
bool serialIsAValueOf(const QString& serial, const QString& text)
{
    if (serial.isEmpty())
        return false;
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[?&=/;]")));
    for (const QString& part : parts) {
        const QString decoded = QUrl::fromPercentEncoding(part.toLatin1());
        if (decoded.compare(serial, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The shortest device-id reply, length bytes included, that is taken as one.
constexpr int kMinDeviceIdReply = 14;

// The text after a field's last ":" (the whole field when it has none).
QString fieldValue(const QString& field)
{
    const int colon = field.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? field : field.mid(colon + 1);
}

// Encodes blanks and delimiters too ("Jet 5" becomes "Jet%205", "/" becomes "%2F"), so that
// serialIsAValueOf can split the finished URI and get the values back.
QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

// Turns a raw device-id reply into a C string in place. The reply starts with a two-byte length
// that counts itself, high byte first; if that gives no plausible value, the bytes are read the
// other way round. With a count of 64, both 00 20 and 20 00 give 32: 30 characters move to the
// front and the NUL goes to data[30].
void change(unsigned char* data, int count)
{
    if (data == nullptr || count <= 0)
        return;
    int length = count >= 2 ? (data[0] << 8 | data[1]) : 0;
    if (length > count || length < kMinDeviceIdReply) {
        length = count >= 2 ? (data[1] << 8 | data[0]) : 0;
        // A length beyond the reply is cut only after both byte orders were tried. With a count of
        // 64, the bytes 00 50 give 80 and then 20480, so 64 is used and 62 characters remain.
        if (length > count)
            length = count;
        // Neither order gave a usable length, so the caller gets an empty string and not leftover
        // bytes.
        if (length < kMinDeviceIdReply) {
            data[0] = '\0';
            return;
        }
    }
    // Source and destination overlap, which memcpy does not allow. As length is at most count, the
    // NUL below falls inside the buffer.
    memmove(data, data + 2, static_cast<size_t>(length - 2));
    data[length - 2] = '\0';
}

bool makeDeviceUri(const char* deviceId, int interfaceNumber, QString serial, QString& uri)
{
    const QString id = deviceId != nullptr ? QString::fromLatin1(deviceId) : QString();
    const QStringList fields = id.split(QLatin1Char(';'));
    if (serial.isEmpty() || id.isEmpty()) {
        DLOG << "params error";
        return false;
    }
    QString manufacturer;
    QString model;
    for (const QString& field : fields) {
        // Names are compared by prefix and with letter case, and a later field of the same kind
        // replaces an earlier one.
        if (field.startsWith(QLatin1String("MFG")) || field.startsWith(QLatin1String("MANUFACTURER")))
            manufacturer = fieldValue(field);
        else if (field.startsWith(QLatin1String("MDL")) || field.startsWith(QLatin1String("MODEL")))
            model = fieldValue(field);
    }
    DLOG << "***mdl:" << model << "***mfg:" << manufacturer << "***iface" << interfaceNumber;
    if (model.isEmpty() || manufacturer.isEmpty()) {
        DLOG << "mdl or mfg parse error";
        return false;
    }
    // Keeps the maker's name from appearing twice in the URI: "Acme Jet 5" becomes "Jet 5". A
    // model without a blank, such as "AcmeJet", stays whole.
    if (model.startsWith(manufacturer)) {
        const int blank = model.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            model = model.mid(blank + 1);
    }
    QString made = QStringLiteral("usb://") + percentEncoded(manufacturer) + QLatin1Char('/') + percentEncoded(model) +
                   QStringLiteral("?serial=") + percentEncoded(serial);
    // Interface 0 is left out, so its URI ends with the serial.
    if (interfaceNumber >= 1)
        made += QStringLiteral("&interface=") + QString::number(interfaceNumber);
    uri = made;
    DLOG << "make device uri success is " << uri << " device uri is " << uri;
    return true;
}

QString getManufacturer(QString pid, QString vid)
{
    CommonInterface table;
    return table.getManufacturer(pid, vid);
}

// Both addresses are set by getUSBDevEndPoint and used by deviceRead, deviceWrite and
// deviceClearRemainData whatever handle these are given. They belong to the device looked up last
// and are 0 before the first lookup, so open_usb_device has to come first.
unsigned char m_nUSBEndPointRead = 0;
unsigned char m_nUSBEndPointWrite = 0;

// Stores the position of a printer interface in the configuration's interface array, which is not
// its bInterfaceNumber. If several match, in one configuration or across them, the last one wins.
// The result is 0 even when nothing matched and interfaceIndex was left alone, so the caller
// should preset it to tell the cases apart.
int getUsbDevInterface(libusb_device* device, libusb_device_descriptor* descriptor, int& interfaceIndex)
{
    DLOG << "start getUsbDevInterface";
    for (int c = 0; descriptor != nullptr && c < descriptor->bNumConfigurations; ++c) {
        libusb_config_descriptor* config = nullptr;
        if (usbBackend().getConfigDescriptor(device, static_cast<uint8_t>(c), &config) != LIBUSB_SUCCESS ||
            config == nullptr)
            continue;
        DLOG << "get config_descriptor";
        for (int j = 0; j < config->bNumInterfaces; ++j) {
            const libusb_interface& iface = config->interface[j];
            // Serves as a mark: what counts after the loop is whether some setting raised it above
            // -1, not which protocol did.
            int kept = -1;
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                if (alt.bInterfaceClass == kPrinterClass && alt.bInterfaceSubClass == kPrinterSubClass &&
                    (alt.bInterfaceProtocol == 1 || alt.bInterfaceProtocol == 2) && alt.bNumEndpoints > 0)
                    kept = std::max<int>(kept, alt.bInterfaceProtocol);
            }
            if (kept >= 0)
                interfaceIndex = j;
        }
        usbBackend().freeConfigDescriptor(config);
        DLOG << "free config_descriptor";
    }
    DLOG << "end getUsbDevInterface";
    return 0;
}

// Looks through the first configuration for interfaces whose string index is stringIndex. A result
// of 0 means only that the configuration could be read; without a match the outputs keep their old
// values, so callers preset them, as open_usb_device does with -1.
int getUSBDevEndPoint(libusb_device* device, int stringIndex, int& interfaceNumber, unsigned char& bulkIn,
                      unsigned char& bulkOut)
{
    libusb_config_descriptor* config = nullptr;
    const int res = usbBackend().getConfigDescriptor(device, 0, &config);
    if (res != LIBUSB_SUCCESS || config == nullptr) {
        qDebug("libusb_get_config_descriptor failed: %s", libusb_strerror(static_cast<libusb_error>(res)));
        return res;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting < 1)
            continue;
        DLOG << "*******" << iface.altsetting[0].iInterface;
        // The first setting decides for the whole interface: if its string index differs, the
        // later settings are not looked at.
        if (iface.altsetting[0].iInterface != stringIndex) {
            DLOG << "The interface isn`t asked.";
            continue;
        }
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.iInterface != stringIndex) {
                DLOG << "The interface isn`t asked..";
                continue;
            }
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // Set inside the endpoint loop, so a matching interface without endpoints leaves
                // the number unset and open_usb_device passes the device over.
                interfaceNumber = alt.bInterfaceNumber;
                // The low two bits of bmAttributes hold the transfer type, and 2 means bulk;
                // interrupt endpoints (3) are skipped here.
                if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // Bit 7 of the address gives the direction: 0x81 is an IN endpoint, 0x02 an OUT
                // one. Where there are several of one direction, the last one stays.
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    bulkIn = ep.bEndpointAddress;
                    m_nUSBEndPointRead = ep.bEndpointAddress;
                    qDebug("readEndPoint %d", ep.bEndpointAddress);
                } else {
                    bulkOut = ep.bEndpointAddress;
                    m_nUSBEndPointWrite = ep.bEndpointAddress;
                    qDebug("writeEndPoint %d", ep.bEndpointAddress);
                }
            }
        }
    }
    usbBackend().freeConfigDescriptor(config);
    return 0;
}

// Opens the devices one after another until the serial of one appears as a value in text, then
// claims its printer interface. A handle returned keeps one use of the raw context, which
// close_usb_device gives back; before a null result that use has already been given back.
libusb_device_handle* open_usb_device(const char* text)
{
    const QString wanted = text != nullptr ? QString::fromLatin1(text) : QString();
    DLOG << "***open_usb_device" << wanted;
    libusb_context* context = rawContextAcquire();
    libusb_device** list = nullptr;
    libusb_device_handle* handle = nullptr;
    ssize_t count = 0;
    if (context == nullptr) {
        DLOG << "ERROR: Unable to initialize libusb with error";
    } else {
        count = usbBackend().getDeviceList(context, &list);
        if (count <= 0)
            DLOG << "ERROR: Failed to get device list.";
    }
    for (ssize_t i = 0; context != nullptr && i < count; ++i) {
        libusb_device_descriptor desc;
        const int r = usbBackend().getDeviceDescriptor(list[i], &desc);
        // A device without a serial string cannot be matched, so it is skipped before being
        // opened. If the descriptor could not be read, desc holds nothing valid, and the
        // short-circuit here and the conditional in the log keep it from being read.
        if (r != LIBUSB_SUCCESS || desc.iSerialNumber == 0) {
            fprintf(stderr, "ERROR: Failed to get device descriptor with error %d.\n", r);
            DLOG << "ERROR: serialnumber " << (r == LIBUSB_SUCCESS ? desc.iSerialNumber : 0);
            continue;
        }
        // Closes the handle of a device that was opened earlier and turned down. The "continue"
        // statements below rely on this, and the last such handle is closed after the loop.
        if (handle != nullptr) {
            usbBackend().close(handle);
            handle = nullptr;
        }
        const int opened = usbBackend().open(list[i], &handle);
        if (opened != LIBUSB_SUCCESS) {
            fprintf(stderr, "ERROR: Failed to open device with error %d.\n", opened);
            handle = nullptr;
            continue;
        }
        unsigned char serial[kSerialBufferSize] = {0};
        if (usbBackend().getStringDescriptorAscii(handle, desc.iSerialNumber, serial, kSerialBufferSize) <= 0) {
            DLOG << "ERROR: libusb_get_string_descriptor_ascii > 0";
            continue;
        }
        const QString serialText = QString::fromLatin1(reinterpret_cast<const char*>(serial));
        if (!serialIsAValueOf(serialText, wanted)) {
            DLOG << "ERROR: strcasestr" << serialText << wanted;
            continue;
        }
        int number = -1;
        unsigned char bulkIn = 0;
        unsigned char bulkOut = 0;
        getUSBDevEndPoint(list[i], kPrinterInterfaceString, number, bulkIn, bulkOut);
        // Still -1 when no interface carried the wanted string; claiming would then have no valid
        // number.
        if (number < 0) {
            DLOG << "the device has no printer interface to claim";
            continue;
        }
        int claimed = usbBackend().claimInterface(handle, number);
        DLOG << "claim ret: " << claimed;
        // Busy means that a kernel driver or another program holds the interface. If the detach
        // fails, claimed keeps this error and the test below ends the search.
        if (claimed == LIBUSB_ERROR_BUSY) {
            const int detached = usbBackend().detachKernelDriver(handle, number);
            if (detached != LIBUSB_SUCCESS)
                DLOG << "libusb_detach_kernel_driver failed:" << libusb_strerror(static_cast<libusb_error>(detached));
            else
                claimed = usbBackend().claimInterface(handle, number);
        }
        if (claimed != LIBUSB_SUCCESS) {
            // Only a handle whose interface is claimed goes to the caller.
            DLOG << "the printer interface cannot be claimed:" << claimed;
            // The serial has already matched, so no other device is tried; the code after the loop
            // closes the handle.
            break;
        }
        // The 1 also drops the list's references to the devices. An open handle holds a reference
        // of its own, so the device behind it stays valid.
        usbBackend().freeDeviceList(list, 1);
        return handle;
    }
    if (handle != nullptr)
        usbBackend().close(handle);
    if (list != nullptr)
        usbBackend().freeDeviceList(list, 1);
    DLOG << "error:liusb——exit";
    // Comes after the handle and the list are given back, because this release may end the context
    // they belong to. A failed acquire counted no user, so there is nothing to return then.
    if (context != nullptr)
        rawContextRelease();
    return nullptr;
}

// Sends one request with wValue and wIndex zero and waits up to two seconds. Only a result above
// zero is success, so a request answered without data gives false. length goes into 16 bits and
// must not exceed 65535.
bool send_request_to_usb_device(libusb_device_handle* handle, unsigned char requestType, unsigned char request,
                                unsigned char* data, int length, int* transferred)
{
    if (handle == nullptr)
        return false;
    const int res = usbBackend().controlTransfer(handle, requestType, request, 0, 0, data,
                                                 static_cast<uint16_t>(length), kControlTimeoutMs);
    if (res > 0) {
        if (transferred != nullptr)
            *transferred = res;
        qDebug("libusb_control_transfer return (%d)", res);
        DLOG << "<------------- libusbUtil::GetDataFromUSBControl hot plug end";
        return true;
    }
    if (transferred != nullptr)
        *transferred = 0;
    qDebug("libusb_control_transfer fail (code=%d)(msg=%s)", res, libusb_error_name(res));
    return false;
}

// Call it once for each successful open_usb_device: even a null handle gives back one use of the
// context. The handle is closed first, as the release may end the context.
void close_usb_device(libusb_device_handle* handle)
{
    if (handle != nullptr)
        usbBackend().close(handle);
    rawContextRelease();
}

// Throws away what the device still has to send, so that the next read starts with fresh data.
// Reading stops at the first transfer that brings nothing, whatever its result code. With 10000
// bytes waiting, reads of 4096, 4096 and 1808 are followed by an empty one that ends the loop. The
// limit keeps the whole call to roughly ten seconds.
void deviceClearRemainData(libusb_device_handle* handle)
{
    std::vector<unsigned char> buffer(kDrainBufferSize, 0);
    for (int reads = 0; reads < kMaxDrainReads; ++reads) {
        std::fill(buffer.begin(), buffer.end(), 0);
        int received = 0;
        usbBackend().bulkTransfer(handle, m_nUSBEndPointRead, buffer.data(), kDrainBufferSize, &received,
                                  kDrainTimeoutMs);
        qDebug("clearRemainData: actLen = %d", received);
        if (received <= 0)
            return;
    }
    DLOG << "clearRemainData: the device is still sending, given up after" << kMaxDrainReads << "reads";
}

// Makes one attempt of up to five seconds, with no repeat and no clearing of a stall. Unlike
// deviceRead it does not set transferred to zero first, so a caller that looks at it after a
// failure should preset it.
bool deviceWrite(unsigned char* data, int length, int* transferred, libusb_device_handle* handle)
{
    const int res = usbBackend().bulkTransfer(handle, m_nUSBEndPointWrite, data, length, transferred, kWriteTimeoutMs);
    if (res == LIBUSB_SUCCESS)
        return true;
    qDebug("libusb_bulk_transfer write failed: %s.writeTimeoutCount:%d %d", libusb_strerror(static_cast<libusb_error>(res)),
           0, res);
    return false;
}

// Waits up to 20 seconds for one transfer. True can come with fewer bytes than length, or none, so
// transferred must be checked; a time-out gives false even if some bytes had already arrived.
bool deviceRead(unsigned char* buffer, int length, int* transferred, libusb_device_handle* handle)
{
    if (transferred != nullptr)
        *transferred = 0;
    const int res = usbBackend().bulkTransfer(handle, m_nUSBEndPointRead, buffer, length, transferred, kReadTimeoutMs);
    if (res == LIBUSB_SUCCESS)
        return true;
    qDebug("libusb_bulk_transfer read failed: %s,readTimeoutCount:%d", libusb_strerror(static_cast<libusb_error>(res)),
           0);
    return false;
}
