// The exported functions of libbxdrv: a flat C interface over BXDriver handles. No exception leaves them.
#include "BXDriver.h"

#include "bxdrv/common.h"

#include <cstdlib>
#include <cstring>

namespace {

using Driver = BXDriver<AsyncHttpIO>;

Driver* driverOf(void* handle)
{
    return static_cast<Driver*>(handle);
}

}  // namespace

extern "C" {

void* getBXHandle(const char* ipaddr)
{
    return maker(ipaddr);
}

BXDriverHandle* maker(const char* ipaddr)
{
    try {
        return new Driver(ipaddr);
    } catch (const std::exception& e) {
        BX_ERROR("no handle: " << e.what());
    } catch (...) {
        BX_ERROR("no handle");
    }
    return nullptr;
}

void freeBXHandle(void* handle)
{
    delete driverOf(handle);
}

int startScan(void* handle, const BXParams* params, JobState* ret)
{
    if (handle == nullptr)
        return -1;
    try {
        *ret = driverOf(handle)->startScan(*params);
    } catch (const std::exception& e) {
        BX_ERROR("scan start failed: " << e.what());
        *ret = UnknowError;
    } catch (...) {
        BX_ERROR("scan start failed");
        *ret = UnknowError;
    }
    return 0;
}

char abortScan(void* handle)
{
    if (handle == nullptr)
        return 0;
    try {
        return driverOf(handle)->abortScan() ? 1 : 0;
    } catch (const std::exception& e) {
        BX_ERROR("abort failed: " << e.what());
    } catch (...) {
        BX_ERROR("abort failed");
    }
    return 0;
}

int getJobStatus(void* handle, JobState* ret)
{
    if (handle == nullptr)
        return -1;
    try {
        *ret = driverOf(handle)->getJobStatus();
    } catch (const std::exception& e) {
        BX_ERROR("job status failed: " << e.what());
        *ret = UnknowError;
    } catch (...) {
        BX_ERROR("job status failed");
        *ret = UnknowError;
    }
    return 0;
}

int getJobStatusEx(void* handle, JobStateEx* ret)
{
    if (handle == nullptr)
        return -1;
    try {
        *ret = driverOf(handle)->getJobStatusEx();
    } catch (const std::exception& e) {
        BX_ERROR("job status failed: " << e.what());
        std::memset(ret, 0, sizeof *ret);
    } catch (...) {
        BX_ERROR("job status failed");
        std::memset(ret, 0, sizeof *ret);
    }
    return 0;
}

DavFile* getLatestImage(void* handle, const char* dest, int* count)
{
    if (handle == nullptr)
        return nullptr;
    *count = 0;
    try {
        const DavFileList pages = driverOf(handle)->getLatestImage(dest);
        if (pages.empty())
            return nullptr;
        auto* block = static_cast<DavFile*>(std::malloc(pages.size() * sizeof(DavFile)));
        if (block == nullptr) {
            BX_ERROR("no memory for " << pages.size() << " page records");
            return nullptr;
        }
        std::memcpy(block, pages.data(), pages.size() * sizeof(DavFile));
        *count = static_cast<int>(pages.size());
        return block;
    } catch (const std::exception& e) {
        BX_ERROR("fetching the newest file failed: " << e.what());
    } catch (...) {
        BX_ERROR("fetching the newest file failed");
    }
    return nullptr;
}

}  // extern "C"
