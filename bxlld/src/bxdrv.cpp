// The exported functions of libbxdrv: a flat C interface over BXDriver handles. No exception leaves them.
#include "BXDriver.h"

#include "bxdrv/common.h"
#include "bxdrv/watch.h"

#include <cstdlib>
#include <cstring>

namespace {

using Driver = BXDriver<AsyncHttpIO>;

// The cast checks nothing, so a handle must be a pointer that maker or getBXHandle returned and
// that has not been freed. The functions that use the object test for null before they come here;
// freeBXHandle needs no test, since deleting null does nothing.
Driver* driverOf(void* handle)
{
    return static_cast<Driver*>(handle);
}

// Runs body; an exception it lets out is logged as what failed and replaced by onFailure.
template <class Body, class Failure>
void guarded(const char* what, Body&& body, Failure&& onFailure)
{
    // The return inside the try keeps onFailure for the two catches. onFailure itself runs outside
    // the try, so what is passed for it must not throw; the callers pass plain stores, memset and
    // free.
    try {
        body();
        return;
    } catch (const std::exception& e) {
        BX_ERROR(what << " failed: " << e.what());
    } catch (...) {
        BX_ERROR(what << " failed");
    }
    onFailure();
}

}  // namespace

extern "C" {

void* getBXHandle(const char* ipaddr)
{
    return maker(ipaddr);
}

BXDriverHandle* maker(const char* ipaddr)
{
    Driver* driver = nullptr;
    guarded("making a handle", [&] { driver = new Driver(ipaddr); }, [] {});
    return driver;
}

void freeBXHandle(void* handle)
{
    delete driverOf(handle);
}

int startScan(void* handle, const BXParams* params, JobState* ret)
{
    if (handle == nullptr)
        return -1;
    // The return value tells a null handle (-1) from a call that was made (0). A start that throws
    // still returns 0, with UnknowError in ret.
    guarded("scan start", [&] { *ret = driverOf(handle)->startScan(*params); }, [&] { *ret = UnknowError; });
    return 0;
}

char abortScan(void* handle)
{
    if (handle == nullptr)
        return 0;
    char cancelled = 0;
    guarded("abort", [&] { cancelled = driverOf(handle)->abortScan() ? 1 : 0; }, [] {});
    return cancelled;
}

int getJobStatus(void* handle, JobState* ret)
{
    if (handle == nullptr)
        return -1;
    guarded("job status", [&] { *ret = driverOf(handle)->getJobStatus(); }, [&] { *ret = UnknowError; });
    return 0;
}

int getJobStatusEx(void* handle, JobStateEx* ret)
{
    if (handle == nullptr)
        return -1;
    guarded("extended job status", [&] { *ret = driverOf(handle)->getJobStatusEx(); },
            [&] { std::memset(ret, 0, sizeof *ret); });
    return 0;
}

DavFile* getLatestImage(void* handle, const char* dest, int* count)
{
    if (handle == nullptr)
        return nullptr;
    *count = 0;
    DavFile* block = nullptr;
    guarded("fetching the newest file",
            [&] {
                const DavFileList pages = driverOf(handle)->getLatestImage(dest);
                if (pages.empty())
                    return;
                // The block comes from malloc because a C host releases it with free. The byte
                // copy below needs DavFile to stay plain data, without members that own memory.
                block = static_cast<DavFile*>(std::malloc(pages.size() * sizeof(DavFile)));
                if (block == nullptr) {
                    BX_ERROR("no memory for " << pages.size() << " page records");
                    return;
                }
                std::memcpy(block, pages.data(), pages.size() * sizeof(DavFile));
                *count = static_cast<int>(pages.size());
            },
            [&] {
                // free takes null, so this serves an exception before the allocation as well as
                // one after it.
                std::free(block);
                block = nullptr;
                *count = 0;
            });
    return block;
}

void setBXExchangeWatch(BXExchangeWatch watch, void* context)
{
    bxdrv::setExchangeWatch(watch, context);
}

}  // extern "C"
