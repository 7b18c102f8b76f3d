// The scripted lld_ functions.
#include "FakeLld.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace fake_lld {

namespace {

// What a DeviceHandle points to. Closing has its own state so that a call arriving during a slow
// close is logged differently from one arriving after it.
struct Device {
    int state = 1;  // 1 open, 2 closing, 0 closed
};

std::recursive_mutex g_mutex;
Script g_script;
Record g_record;
std::vector<std::unique_ptr<Device>> g_devices;  // kept for the whole run: a stale handle stays readable
// One flag for all handles: lld_cancel_scan sets it, and only a successful open or reset clears
// it. Starting a scan does not.
bool g_cancelled = false;

// Logs a call on a handle that is not open but still returns the device, so the caller carries on.
// A null handle comes back as null, unlogged. The caller must hold g_mutex, since this reads the
// state and writes the record.
Device* device(DeviceHandle handle, const char* call)
{
    auto* d = static_cast<Device*>(handle);
    if (d != nullptr && d->state != 1)
        g_record.misuses.push_back(std::string(call) + (d->state == 2 ? " while closing" : " after close"));
    return d;
}

void putU32(std::vector<UINT8>& b, size_t at, UINT32 v)
{
    std::memcpy(&b[at], &v, sizeof v);
}

}  // namespace

// Devices already open are left alone while the count of open handles restarts at 0, so closing an
// older handle afterwards would take it to -1.
void reset(const Script& script)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_script = script;
    g_record = Record();
    g_cancelled = false;
}

// Takes no lock, so use the reference only while no other thread can be inside an lld_ call.
Script& script()
{
    return g_script;
}

Record record()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_record;
}

// Builds a zeroed block of 128 bytes and writes the numbers in the machine's own byte order. Byte
// 2 follows from the colour code: 4 gives 24, 2 gives 8, anything else 1.
std::vector<UINT8> pageHeader(UINT8 dataType, UINT8 colour, UINT16 dpi, UINT32 bytesPerRow, UINT32 width,
                              UINT32 rows, bool blank)
{
    std::vector<UINT8> b(128, 0);
    b[0] = dataType;
    b[1] = colour;
    b[2] = colour == 4 ? 24 : colour == 2 ? 8 : 1;
    std::memcpy(&b[18], &dpi, sizeof dpi);
    putU32(b, 20, bytesPerRow);
    putU32(b, 24, width);
    putU32(b, 28, rows);
    b[37] = blank ? 1 : 0;
    return b;
}

// 243 is the code that getStatus turns into PageHeader.
ReadStep header(const std::vector<UINT8>& bytes)
{
    return ReadStep{243, bytes, false, false};
}

ReadStep data(const std::vector<UINT8>& bytes, bool pageEnd, bool scanEnd)
{
    return ReadStep{0, bytes, pageEnd, scanEnd};
}

ReadStep code(UINT8 c, bool pageEnd, bool scanEnd)
{
    return ReadStep{c, {}, pageEnd, scanEnd};
}

}  // namespace fake_lld

using namespace fake_lld;

extern "C" {

int lld_find_devices(UINT8 /*platformType*/, UINT8 /*searchFlags*/)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("find");
    return g_script.findCount;
}

int lld_get_devices_list(tagDevice* list, UINT8 count)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("list");
    g_record.listCountAsked = count;
    // Copies no more than the caller has room for: with count 5 and two scripted devices it copies
    // 2 and returns 2, unless listResult overrides the number.
    const size_t n = std::min<size_t>(count, g_script.devices.size());
    for (size_t i = 0; i < n; ++i)
        list[i] = g_script.devices[i];
    return g_script.listResult >= 0 ? g_script.listResult : static_cast<int>(n);
}

UINT8 lld_open_device(tagDevice* /*dev*/, DeviceHandle* handle)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("open");
    ++g_record.opens;
    // A refused open is counted in opens but not in openHandles, and leaves the caller's handle
    // unwritten.
    if (g_script.openResult != 0)
        return g_script.openResult;
    g_devices.push_back(std::make_unique<Device>());
    *handle = g_devices.back().get();
    ++g_record.openHandles;
    g_cancelled = false;
    return 0;
}

UINT8 lld_close_device(DeviceHandle handle)
{
    int closeMs;
    Device* d;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        g_record.calls.push_back("close");
        ++g_record.closes;
        d = device(handle, "lld_close_device");
        if (d == nullptr)
            return 1;
        // Set before the lock is released, so a cancel during the sleep below is logged as "while
        // closing".
        d->state = 2;
        closeMs = g_script.closeMs;
    }
    // Sleeps without the lock; holding it would make a racing call wait until the close was over.
    if (closeMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(closeMs));
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    d->state = 0;
    --g_record.openHandles;
    return 0;
}

UINT8 lld_get_adf_status(DeviceHandle handle, UINT8* state)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("adf");
    device(handle, "lld_get_adf_status");
    *state = g_script.adfState;
    return g_script.adfResult;
}

UINT8 lld_set_scan_param(DeviceHandle handle, ScanParameter* param)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("set");
    device(handle, "lld_set_scan_param");
    // The block is kept even when the scripted result is a failure, and lld_get_scan_param hands
    // it back.
    g_record.params = *param;
    return g_script.setParamResult;
}

UINT8 lld_get_scan_param(DeviceHandle handle, ScanParameter* param)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("get");
    device(handle, "lld_get_scan_param");
    *param = g_record.params;
    return g_script.getParamResult;
}

UINT8 lld_start_scan(DeviceHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("start");
    device(handle, "lld_start_scan");
    return g_script.startResult;
}

UINT8 lld_read_scan(DeviceHandle handle, UINT8* buffer, UINT32 size, UINT32* readLen, UINT8* pPageEnd,
                    UINT8* pScanEnd)
{
    std::unique_lock<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("read");
    // Copied under the lock, because another read could change the count while the hook runs.
    const int number = ++g_record.reads;
    device(handle, "lld_read_scan");
    *readLen = 0;
    *pPageEnd = 0;
    *pScanEnd = 0;
    // The hook runs unlocked, as a read blocked in the driver lets a cancel in.
    std::function<void(int)> hook = g_script.onRead;
    lock.unlock();
    if (hook)
        hook(number);
    lock.lock();
    // Tested after the hook, so a cancel made during it ends this same read. The scripted step
    // stays in the queue.
    if (g_cancelled)
        return ERROR_Abortscanjob;
    if (g_script.reads.empty())
        return ERROR_NoConnet;
    ReadStep step = g_script.reads.front();
    g_script.reads.pop_front();
    // Like the driver, a read never brings more than the buffer holds.
    if (step.data.size() > size) {
        // Keeps the code and end flags for the remainder: a step of 10 bytes read with a buffer of
        // 4 arrives as 4, 4 and 2, and only the last part carries the flags.
        ReadStep rest = step;
        rest.data.erase(rest.data.begin(), rest.data.begin() + size);
        g_script.reads.push_front(rest);
        step.data.resize(size);
        step.pageEnd = step.scanEnd = false;
    }
    std::memcpy(buffer, step.data.data(), step.data.size());
    *readLen = static_cast<UINT32>(step.data.size());
    *pPageEnd = step.pageEnd ? 1 : 0;
    *pScanEnd = step.scanEnd ? 1 : 0;
    return step.code;
}

// Leaves the device open and any unread steps queued; only lld_close_device changes the state.
UINT8 lld_end_scan(DeviceHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("end");
    device(handle, "lld_end_scan");
    return 0;
}

UINT8 lld_cancel_scan(DeviceHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_record.calls.push_back("cancel");
    ++g_record.cancels;
    // A null handle counts as a cancel but cancels nothing. A closed one is logged as a misuse and
    // still sets the flag.
    if (device(handle, "lld_cancel_scan") == nullptr)
        return 1;
    g_cancelled = true;
    return 0;
}

}  // extern "C"
