// The scripted fake USB bus behind the driver's libusb seam.
#include "fakeusb/FakeUsb.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace kovrel_testing {

struct FakeUsb::Handle {
    FakeUsbDevice* device;
    bool open;
};

namespace {

int g_contextTag;  // the fake context is just a distinct address

}  // namespace

FakeInterface scannerInterface(uint8_t number, const std::string& name)
{
    FakeInterface iface;
    iface.number = number;
    iface.alts.push_back({name, {{0x81, LIBUSB_TRANSFER_TYPE_BULK}, {0x02, LIBUSB_TRANSFER_TYPE_BULK}}});
    return iface;
}

FakeUsb::FakeUsb()
{
    setUsbBackend(this);
}

FakeUsb::~FakeUsb()
{
    setUsbBackend(nullptr);
}

FakeUsbDevice& FakeUsb::addDevice(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto dev = std::make_unique<FakeUsbDevice>();
    dev->vid = vid;
    dev->pid = pid;
    dev->bus = bus;
    dev->address = address;
    m_devices.push_back(std::move(dev));
    return *m_devices.back();
}

FakeUsbDevice& FakeUsb::device(size_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return *m_devices.at(index);
}

void FakeUsb::queueIn(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    dev.inData.insert(dev.inData.end(), bytes.begin(), bytes.end());
}

std::vector<FakeTransfer> FakeUsb::transfers() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_transfers;
}

void FakeUsb::clearTransfers()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_transfers.clear();
}

std::vector<uint8_t> FakeUsb::written(FakeUsbDevice& dev) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return dev.outData;
}

FakeUsbDevice* FakeUsb::fromDevice(libusb_device* dev) const
{
    return reinterpret_cast<FakeUsbDevice*>(dev);
}

FakeUsbDevice* FakeUsb::fromHandle(libusb_device_handle* handle) const
{
    auto* h = reinterpret_cast<Handle*>(handle);
    return h != nullptr && h->open ? h->device : nullptr;
}

// String descriptors of a device: product, serial, then the interface names.
std::vector<std::string> FakeUsb::strings(const FakeUsbDevice& dev) const
{
    std::vector<std::string> table{dev.product, dev.serial};
    for (const FakeInterface& iface : dev.interfaces) {
        for (const FakeAltSetting& alt : iface.alts)
            table.push_back(alt.name);
    }
    return table;
}

uint8_t FakeUsb::stringIndex(const FakeUsbDevice& dev, const std::string& text) const
{
    if (text.empty())
        return 0;
    std::vector<std::string> table = strings(dev);
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == text)
            return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

int FakeUsb::init(libusb_context** ctx)
{
    *ctx = reinterpret_cast<libusb_context*>(&g_contextTag);
    return LIBUSB_SUCCESS;
}

ssize_t FakeUsb::getDeviceList(libusb_context* /*ctx*/, libusb_device*** list)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto** out = new libusb_device*[m_devices.size() + 1];
    for (size_t i = 0; i < m_devices.size(); ++i)
        out[i] = reinterpret_cast<libusb_device*>(m_devices[i].get());
    out[m_devices.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(m_devices.size());
}

void FakeUsb::freeDeviceList(libusb_device** list, int /*unrefDevices*/)
{
    delete[] list;
}

int FakeUsb::getDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    if (d->descriptorFails)
        return LIBUSB_ERROR_IO;
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = d->vid;
    desc->idProduct = d->pid;
    desc->iProduct = d->product.empty() ? 0 : 1;
    desc->iSerialNumber = d->serial.empty() ? 0 : 2;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t FakeUsb::getBusNumber(libusb_device* dev)
{
    return fromDevice(dev)->bus;
}

uint8_t FakeUsb::getDeviceAddress(libusb_device* dev)
{
    return fromDevice(dev)->address;
}

int FakeUsb::open(libusb_device* dev, libusb_device_handle** handle)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    if (d->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (d->openFails)
        return LIBUSB_ERROR_ACCESS;
    m_handles.push_back(std::make_unique<Handle>(Handle{d, true}));
    ++d->openHandles;
    *handle = reinterpret_cast<libusb_device_handle*>(m_handles.back().get());
    return LIBUSB_SUCCESS;
}

void FakeUsb::close(libusb_device_handle* handle)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* h = reinterpret_cast<Handle*>(handle);
    if (h != nullptr && h->open) {
        h->open = false;
        --h->device->openHandles;
    }
}

libusb_device* FakeUsb::getDevice(libusb_device_handle* handle)
{
    auto* h = reinterpret_cast<Handle*>(handle);
    return h != nullptr ? reinterpret_cast<libusb_device*>(h->device) : nullptr;
}

template <typename Step>
int FakeUsb::onOpenDevice(libusb_device_handle* handle, Step step)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FakeUsbDevice* d = fromHandle(handle);
    return d == nullptr ? int(LIBUSB_ERROR_NO_DEVICE) : step(*d);
}

int FakeUsb::getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (index == 0 || length <= 0)
            return LIBUSB_ERROR_INVALID_PARAM;
        if (index == 2 && d.serialTimeouts > 0) {
            --d.serialTimeouts;
            return LIBUSB_ERROR_TIMEOUT;
        }
        std::vector<std::string> table = strings(d);
        if (index > table.size() || table[index - 1].empty())
            return LIBUSB_ERROR_PIPE;
        const std::string& text = table[index - 1];
        int n = std::min(static_cast<int>(text.size()), length - 1);
        memcpy(data, text.data(), static_cast<size_t>(n));
        data[n] = '\0';
        return n;
    });
}

int FakeUsb::getConfigDescriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    if (d == nullptr || index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    auto* cfg = new libusb_config_descriptor();
    memset(cfg, 0, sizeof *cfg);
    cfg->bNumInterfaces = static_cast<uint8_t>(d->interfaces.size());
    auto* ifaces = new libusb_interface[d->interfaces.size()];
    for (size_t i = 0; i < d->interfaces.size(); ++i) {
        const FakeInterface& fi = d->interfaces[i];
        auto* alts = new libusb_interface_descriptor[fi.alts.size()];
        for (size_t a = 0; a < fi.alts.size(); ++a) {
            const FakeAltSetting& fa = fi.alts[a];
            libusb_interface_descriptor& alt = alts[a];
            memset(&alt, 0, sizeof alt);
            alt.bInterfaceNumber = fi.number;
            alt.bAlternateSetting = static_cast<uint8_t>(a);
            alt.iInterface = stringIndex(*d, fa.name);
            alt.bNumEndpoints = static_cast<uint8_t>(fa.endpoints.size());
            auto* eps = new libusb_endpoint_descriptor[fa.endpoints.size()];
            for (size_t e = 0; e < fa.endpoints.size(); ++e) {
                memset(&eps[e], 0, sizeof eps[e]);
                eps[e].bEndpointAddress = fa.endpoints[e].address;
                eps[e].bmAttributes = fa.endpoints[e].attributes;
            }
            alt.endpoint = eps;
        }
        ifaces[i].altsetting = alts;
        ifaces[i].num_altsetting = static_cast<int>(fi.alts.size());
    }
    cfg->interface = ifaces;
    *config = cfg;
    return LIBUSB_SUCCESS;
}

void FakeUsb::freeConfigDescriptor(libusb_config_descriptor* config)
{
    if (config == nullptr)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a)
            delete[] iface.altsetting[a].endpoint;
        delete[] iface.altsetting;
    }
    delete[] config->interface;
    delete config;
}

int FakeUsb::claimInterface(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.claimFailures > 0) {
            --d.claimFailures;
            return LIBUSB_ERROR_BUSY;
        }
        d.claimed.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::releaseInterface(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        d.released.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        d.altSettingsSet.emplace_back(interfaceNumber, altSetting);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                          int* transferred, unsigned int timeoutMs)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    *transferred = 0;
    FakeUsbDevice* d = fromHandle(handle);
    FakeTransfer record{0, 0, endpoint, length, 0, timeoutMs, LIBUSB_SUCCESS};
    if (d == nullptr) {
        record.result = LIBUSB_ERROR_NO_DEVICE;
        m_transfers.push_back(record);
        return record.result;
    }
    record.bus = d->bus;
    record.address = d->address;
    // Only endpoints of a claimed interface move data, as on a real bus.
    bool known = false;
    for (const FakeInterface& iface : d->interfaces) {
        bool claimed = std::find(d->claimed.begin(), d->claimed.end(), iface.number) != d->claimed.end() &&
                       std::find(d->released.begin(), d->released.end(), iface.number) == d->released.end();
        for (const FakeAltSetting& alt : iface.alts) {
            for (const FakeEndpoint& ep : alt.endpoints)
                known = known || (claimed && ep.address == endpoint);
        }
    }
    if (d->unplugged) {
        record.result = LIBUSB_ERROR_NO_DEVICE;
    } else if (!known) {
        record.result = LIBUSB_ERROR_NOT_FOUND;
    } else if (d->bridgeFd >= 0) {
        // The bridge blocks like a bus transfer: no lock is held meanwhile,
        // so that a write (a cancel) can pass a waiting read.
        const int fd = d->bridgeFd;
        const size_t most = std::min(static_cast<size_t>(length), d->maxPerTransfer);
        lock.unlock();
        if (endpoint & 0x80) {
            struct pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(timeoutMs));
            if (ready <= 0) {
                record.result = LIBUSB_ERROR_TIMEOUT;
            } else {
                ssize_t n = recv(fd, data, most, 0);
                if (n > 0)
                    *transferred = static_cast<int>(n);
                else
                    record.result = LIBUSB_ERROR_NO_DEVICE;
            }
        } else {
            size_t sent = 0;
            while (sent < static_cast<size_t>(length)) {
                ssize_t n = send(fd, data + sent, static_cast<size_t>(length) - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    record.result = LIBUSB_ERROR_NO_DEVICE;
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            *transferred = static_cast<int>(sent);
        }
        lock.lock();
    } else if (endpoint & 0x80) {
        if (d->inData.empty()) {
            record.result = LIBUSB_ERROR_TIMEOUT;
        } else {
            size_t n = std::min({static_cast<size_t>(length), d->maxPerTransfer, d->inData.size()});
            std::copy(d->inData.begin(), d->inData.begin() + static_cast<long>(n), data);
            d->inData.erase(d->inData.begin(), d->inData.begin() + static_cast<long>(n));
            *transferred = static_cast<int>(n);
            if (d->unplugAfterInTransfers > 0 && --d->unplugAfterInTransfers == 0)
                d->unplugged = true;
        }
    } else {
        d->outData.insert(d->outData.end(), data, data + length);
        *transferred = length;
    }
    record.transferred = *transferred;
    m_transfers.push_back(record);
    return record.result;
}

}  // namespace kovrel_testing
