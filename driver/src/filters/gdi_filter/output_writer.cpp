// The single writer of the command stream, with the copy and spool files.
#include "output_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gdi_state.h"

namespace {

// Routes each chunk of the command stream to as many as four descriptors: the printer, its
// diagnostic copy, the collate spool and the manual-duplex spool of the page's parity.
// SendDataToFile picks them from global state on each call, and write_all pushes the bytes out
// completely. This flag is raised when a cancel interrupts a blocked printer write; SendDataToFile
// then skips the printer, while spool writes still go ahead.
volatile sig_atomic_t g_outputAbandoned = 0;

// Raises the byte count of the current page in a spool's size list.
void add_spooled(std::vector<int64_t>& sizes, int index, int count) {
    // The even spool passes g_page / 2 - 1, which is -1 for page 0.
    if (index < 0) return;
    if (sizes.size() <= static_cast<size_t>(index)) sizes.resize(static_cast<size_t>(index) + 1, 0);
    sizes[static_cast<size_t>(index)] += count;
}

}  // namespace

bool output_abandoned() { return g_outputAbandoned != 0; }

bool write_all(int fd, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) {
                // A signal alone only restarts the write; it is given up when the job is cancelled
                // as well.
                if (Canceled) {
                    if (fd == gOutputFd) g_outputAbandoned = 1;
                    return false;
                }
                continue;
            }
            return false;
        }
        if (n == 0) return false;
        // write() may take only part of the data, so the rest goes out in the next round.
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void write_keep_alive() {
    static const char zeros[2] = {0, 0};
    // The interrupted code may be about to test errno, as write_all does, so its value must
    // survive this write.
    const int saved = errno;
    ssize_t ignored = write(gOutputFd, zeros, sizeof zeros);
    (void)ignored;
    errno = saved;
}

int SendDataToFile(const void* pData, int count, int bCache) {
    g_ismiddlepage = 1;
    if (!pData) {
        prntLastError = "SendDataToFile() :: NULL == pData";
        return 0;
    }
    if (count < 0) return 0;
    const size_t n = static_cast<size_t>(count);
    bool wrote = false;
    bool ok = true;
    if (gSendDataToDevice == 1) {
        wrote = true;
        if (g_outputAbandoned || !write_all(gOutputFd, pData, n)) ok = false;
        if (gTempDataFile >= 0 && !write_all(gTempDataFile, pData, n)) {
            // Only a copy for diagnosis: drop it rather than fail the job.
            fputs("DEBUG: Unable to write the copy of the print data; copy dropped.\n", stderr);
            close(gTempDataFile);
            gTempDataFile = -1;
        }
    }
    if (gCollateFile >= 0 && bCache == 1) {
        wrote = true;
        if (!write_all(gCollateFile, pData, n)) ok = false;
    }
    if (gManualDuplexOddFile >= 0 && g_page % 2 == 1 && bCache == 1) {
        wrote = true;
        if (!write_all(gManualDuplexOddFile, pData, n)) ok = false;
        // Odd pages 1, 3, 5 use entries 0, 1, 2.
        add_spooled(gOddNumberCacheSize, g_page / 2, count);
    }
    if (gManualDuplexEvenFile >= 0 && g_page % 2 == 0 && bCache == 1) {
        wrote = true;
        if (!write_all(gManualDuplexEvenFile, pData, n)) ok = false;
        // Even pages 2, 4, 6 use entries 0, 1, 2.
        add_spooled(gEvenNumberCacheSize, g_page / 2 - 1, count);
    }
    g_ismiddlepage = 1;
    return wrote && ok ? 1 : 0;
}

int Insert00() {
    if (is_qe_group()) return 1;
    static const uint8_t zeros[2] = {0, 0};
    if (!SendDataToFile(zeros, 2, 1)) {
        prepend_error("Insert00() :: Send 00 00 to file Fail0 ==  \n");
        return 0;
    }
    return 1;
}

uint8_t CalcChecksum(const uint8_t* pSrc, int len) {
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) sum += pSrc[i];
    // A sum of 0x1FE gives 0x02; a sum of 0x200 gives 0x100, which the cast turns into 0.
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}
