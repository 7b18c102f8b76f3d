// The scan job of the driver adapter: open, configure and start the device, then read pages until the scan ends.
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "ScanDriver/LLDDriver.h"
#include "ScanDriver/LLDLog.h"
#include "Util/FileHelper.h"
#include "Util/SysInfoUtils.h"

namespace kovrel {
namespace LLD {

namespace {

// Failure texts of the job's steps (source, line and the failed condition).
const char* const OpenFailed = "src/ScanDriver/LLDDriver__361: !(ret & ERROR_FLAG)";
const char* const FeederFailed = "src/ScanDriver/LLDDriver__369: !(ret & ERROR_FLAG)";
const char* const SetParamsFailed = "src/ScanDriver/LLDDriver__375: !(ret & ERROR_FLAG)";
const char* const GetParamsFailed = "src/ScanDriver/LLDDriver__380: !(ret & ERROR_FLAG)";
const char* const StartFailed = "src/ScanDriver/LLDDriver__386: !(ret & ERROR_FLAG)";
const char* const ReadFailed = "src/ScanDriver/LLDDriver__497: !(ret & ERROR_FLAG)";

constexpr std::size_t FirstReadBufferSize = 4096;
constexpr unsigned MinimumMemoryMB = 400;
constexpr std::size_t PageHeaderSize = 128;

// Page header fields (TagPageInfo, host byte order) at their offsets.
constexpr std::size_t HeaderDataType = 0;
constexpr std::size_t HeaderColour = 1;
constexpr std::size_t HeaderResolution = 18;
constexpr std::size_t HeaderBytesPerRow = 20;
constexpr std::size_t HeaderWidth = 24;
constexpr std::size_t HeaderRows = 28;
constexpr std::size_t HeaderBlank = 37;

// The largest page a QByteArray holds.
constexpr std::uint64_t LargestPage = static_cast<std::uint64_t>(INT_MAX) - 64;

std::uint16_t headerU16(const UINT8* header, std::size_t at)
{
    std::uint16_t v;
    std::memcpy(&v, header + at, sizeof v);
    return v;
}

std::uint32_t headerU32(const UINT8* header, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, header + at, sizeof v);
    return v;
}

// A page buffer of many megabytes is new memory that the reads touch first:
// where the system offers 2 MiB pages for it, each of them costs one fault
// instead of 512.
void adviseLargePages(char* data, std::size_t size)
{
    constexpr std::uintptr_t Large = std::uintptr_t(2) << 20;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + Large - 1) & ~(Large - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(Large - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void failIf(ScanStatus status, const char* text)
{
    if (isError(status))
        throw std::logic_error(text);
}

// One lld_read_scan call and its flags.
struct Read {
    ScanStatus status = ScanStatus::Ok;
    UINT32 length = 0;
    UINT8 pageEnd = 0;
    UINT8 scanEnd = 0;
};

Read readScan(DeviceHandle handle, UINT8* data, std::size_t size)
{
    Read r;
    const UINT8 code = lld_read_scan(handle, data, static_cast<UINT32>(size), &r.length, &r.pageEnd, &r.scanEnd);
    r.status = getStatus(code);
    return r;
}

Read readScan(DeviceHandle handle, std::vector<UINT8>& buffer)
{
    return readScan(handle, buffer.data(), buffer.size());
}

}  // namespace

ScanStatus LLDDriver::start()
{
    LLD_LOG_INFO("StartScan_LLD");
    m_status.store(ScanStatus::Ok);
    ScanStatus result = ScanStatus::Ok;
    std::vector<UINT8> buffer;
    try {
        result = open();
        failIf(result, OpenFailed);
        if (m_lldParam.scanSrc >= 1 && m_lldParam.scanSrc <= 3) {
            result = getAdfStatus();
            failIf(result, FeederFailed);
        }
        result = getStatus(lld_set_scan_param(m_handle, &m_lldParam));
        failIf(result, SetParamsFailed);
        ScanParameter accepted;
        std::memset(&accepted, 0, sizeof accepted);
        const ScanStatus readBack = getStatus(lld_get_scan_param(m_handle, &accepted));
        if (isError(readBack)) {
            result = readBack;
            failIf(result, GetParamsFailed);
        }
        result = getStatus(lld_start_scan(m_handle));
        failIf(result, StartFailed);

        buffer.assign(FirstReadBufferSize, 0);
        int pageIndex = 1;
        // The free space a job needs: its scan area in pixels at the scan resolution.
        const std::uint64_t need = scanSpaceNeedMB(m_lldParam);
        const unsigned needMB = need > UINT_MAX ? UINT_MAX : static_cast<unsigned>(need);
        for (;;) {
            // A refusal cancels the driver's scan and closes the device.
            if (!SysInfoUtils::checkLeftMemoryBigThen(MinimumMemoryMB)) {
                abort();
                close(true);
                return ScanStatus::NoMemory;
            }
            if (!SysInfoUtils::getAvailableDiskSpaceBigThan(getTempPath(), needMB)) {
                abort();
                close(true);
                return ScanStatus::NoDiskSpace;
            }
            const Read r = readScan(m_handle, buffer);
            LLD_LOG_INFO("nRet: %d  pPageEnd: %u, pScanEnd: %u", static_cast<int>(r.status), r.pageEnd, r.scanEnd);
            if (r.status == ScanStatus::NoData) {
                result = r.status;
                continue;
            }
            if (r.status == ScanStatus::PageHeader) {
                if (receivePage(buffer, pageIndex, result))
                    return ScanStatus::Done;
                continue;
            }
            if (isError(r.status)) {
                result = r.status;
                failIf(result, ReadFailed);
            }
            if (r.scanEnd) {
                LLD_LOG_INFO("pScanEnd: %d", r.scanEnd);
                close(true);
                return ScanStatus::Done;
            }
            // Data outside a page is dropped.
            result = r.status;
        }
    } catch (const std::logic_error& e) {
        if (m_status.load() != ScanStatus::Ok)
            result = m_status.load();
        LLD_LOG_ERROR("%s, ret = %d", e.what(), static_cast<int>(result));
    } catch (const std::bad_alloc& e) {
        LLD_LOG_ERROR("%s, ret = %d", e.what(), static_cast<int>(result));
        result = ScanStatus::NoMemory;
    } catch (const std::exception& e) {
        LLD_LOG_ERROR("%s, ret = %d", e.what(), static_cast<int>(result));
        result = ScanStatus::UnknownError;
    } catch (...) {
        result = ScanStatus::UnknownError;
    }
    // A failed job never reports a status without the error bit (an unknown
    // driver code after a step that went well would otherwise look like success).
    if (!isError(result))
        result = ScanStatus::UnknownError;
    // Only this thread opens and closes the device, so it may read the handle unlocked.
    if (m_handle != nullptr)
        close(true);
    return result;
}

bool LLDDriver::receivePage(std::vector<UINT8>& buffer, int& pageIndex, ScanStatus& result)
{
    UINT8 header[PageHeaderSize];
    std::memcpy(header, buffer.data(), PageHeaderSize);
    const std::uint32_t bytesPerRow = headerU32(header, HeaderBytesPerRow);
    const std::uint32_t width = headerU32(header, HeaderWidth);
    const std::uint32_t rows = headerU32(header, HeaderRows);
    if (bytesPerRow > buffer.size())
        buffer.assign(bytesPerRow, 0);
    const std::uint64_t pageSize = static_cast<std::uint64_t>(bytesPerRow) * rows;
    LLD_LOG_INFO("ImageWidth: %d, ImageHeight: %d, ImageBytesPerLine: %d, byteCount: %llu", static_cast<int>(width),
                 static_cast<int>(rows), static_cast<int>(bytesPerRow), static_cast<unsigned long long>(pageSize));
    // A page that no byte array can hold is refused as an allocation failure.
    if (pageSize > LargestPage)
        throw std::bad_alloc();
    // The reads fill the page; what no read brings is zero, as in a page
    // allocated zero-filled, without writing the whole page twice.
    m_image = std::make_shared<QByteArray>(static_cast<int>(pageSize), Qt::Uninitialized);
    char* const page = m_image->data();
    adviseLargePages(page, static_cast<std::size_t>(pageSize));
    std::uint64_t fill = 0;
    std::uint64_t zeroFrom = 0;
    auto zeroRest = [&]() {
        if (zeroFrom < fill)
            zeroFrom = fill;
        std::memset(page + zeroFrom, 0, static_cast<std::size_t>(pageSize - zeroFrom));
        zeroFrom = pageSize;
    };

    Read r;
    try {
        while (fill < pageSize) {
            // Reads that cannot overrun the page go straight into it.
            const bool direct = pageSize - fill >= buffer.size();
            UINT8* target = direct ? reinterpret_cast<UINT8*>(page + fill) : buffer.data();
            r = readScan(m_handle, target, buffer.size());
            result = r.status;
            if (isError(r.status)) {
                // A page cut short by a failure is never delivered as finished.
                LLD_LOG_INFO("lld_read_scan: %u", r.scanEnd);
                failIf(result, ReadFailed);
            }
            if (fill + r.length > pageSize)
                throw std::runtime_error("page data beyond the size its header announced");
            if (!direct)
                std::memcpy(page + fill, buffer.data(), r.length);
            fill += r.length;
            if (r.pageEnd) {
                LLD_LOG_INFO("lld_read_scan: pPageEnd = 1");
                zeroRest();
                deliverPage(header, pageIndex++, r.scanEnd != 0);
                return false;
            }
        }
    } catch (...) {
        zeroRest();
        throw;
    }
    // The page is complete: the next read must end it, and bring no further data.
    // While the driver has nothing yet, it is asked again, so that a page end
    // that comes late does not leave the finished page undelivered.
    do {
        r = readScan(m_handle, buffer);
    } while (r.status == ScanStatus::NoData && r.length == 0 && !r.pageEnd && !r.scanEnd);
    if (r.length > 0 && !isError(r.status))
        throw std::runtime_error("page data beyond the size its header announced");
    if (r.pageEnd) {
        result = r.status;
        deliverPage(header, pageIndex++, r.scanEnd != 0);
        return false;
    }
    result = r.status;
    failIf(result, ReadFailed);
    if (r.scanEnd) {
        LLD_LOG_INFO("pScanEnd: %d", r.scanEnd);
        close(true);
        return true;
    }
    return false;
}

void LLDDriver::deliverPage(const UINT8* header, int pageIndex, bool lastImage)
{
    auto info = std::make_shared<ImageInfo>();
    info->scanSource = ScanSrc(0);
    info->paperType = PaperType(0);
    info->colorMode = getColorMode(header[HeaderColour]);
    info->resolution = Resolution(headerU16(header, HeaderResolution));
    info->dataFormat = header[HeaderDataType] != 0 ? 1 : 12;
    info->width = headerU32(header, HeaderWidth);
    info->height = headerU32(header, HeaderRows);
    info->bytesPerLine = headerU32(header, HeaderBytesPerRow);
    info->index = pageIndex;
    info->isBlankImage = header[HeaderBlank] != 0;
    auto params = std::make_shared<ScanParams>(m_scanParams);
    emit receivedOneImage_sig(params, info, m_image, lastImage);
    m_image.reset();
    LLD_LOG_INFO("pPageEnd: %d", pageIndex);
}

}  // namespace LLD
}  // namespace kovrel
