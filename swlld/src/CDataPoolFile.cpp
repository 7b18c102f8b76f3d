// The file-backed page pool: a writer thread appends pages, a reader thread follows.
#include "CDataPoolFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lld_env.h"
#include "scani_debug.h"

namespace {

// Hands pages from a writer thread to a reader thread through one temporary file per page. The
// writer calls ResetPool, SetImageInfo, Put and EndData for a page, though in one mode tw_Put
// opens and closes the files itself. The reader loops over WaitForDateLen, GetImageInfo and Get
// until a page ends, which deletes its file. The offsets, byte counts, page indexes and FileInfo
// list are shared under m_token, and changed() wakes whoever waits. The in count belongs to the
// page being written and the out count to the page being read, so they are comparable only while
// both indexes are equal.
constexpr UINT32 kPollPauseMs = 200;
constexpr UINT64 kMapFromBytes = 1024 * 1024;  // pages this large are read through a mapping
// Bounds the padding buffer of EndData: 2.5 MB of missing data goes out as pieces of 1 MB, 1 MB
// and 0.5 MB from the same buffer.
constexpr size_t kWhiteChunk = 1024 * 1024;
// Both the size of the read-ahead buffer and the request size from which readPiece bypasses it.
constexpr size_t kReadAheadBytes = 256 * 1024;

}  // namespace

CDataPoolFile::CDataPoolFile()
    : m_allDataSize(0),
      m_bTwain(0),
      m_bKovrel(0),
      m_bScanEnd(0),
      m_nDataType(0),
      m_nScanSource(1),
      m_bAutoSize(0),
      m_pFileInfoList(nullptr),
      m_pFileInfoWrite(nullptr),
      m_pFileInfoRead(nullptr),
      m_WriteFile(-1),
      m_ReadFile(-1),
      m_nWriterOffset(0),
      m_nReaderOffset(0),
      m_nCurFileIndexWrite(0),
      m_nCurFileIndexRead(0),
      m_nCurFileBytesIn(0),
      m_nCurFileBytesOut(0),
      m_nFileNumber(0),
      m_nError(0),
      m_nChanges(0),
      m_nSeenChanges(0),
      m_pReadMap(nullptr),
      m_nReadMapSize(0),
      m_nReadAheadStart(0),
      m_nReadAheadLength(0)
{
}

CDataPoolFile::~CDataPoolFile()
{
    // Clear has to come first, because rmdir removes only an empty directory and the page files
    // still lie in it.
    Clear();
    if (!m_folder.empty())
        rmdir(m_folder.c_str());
}

const char* CDataPoolFile::tag() const
{
    return m_bTwain ? "" : "MFP";
}

const char* CDataPoolFile::suffix() const
{
    return m_bTwain ? "" : " MFP";
}

// Returns with the mutex still locked, so the same thread must call ReleaseRWTocken later. The
// mutex is not recursive: in between, that thread must not call methods that take the token
// themselves, such as Put, Get or WaitForDateLen.
int CDataPoolFile::GetRWTocken()
{
    m_token.lock();
    return 1;
}

void CDataPoolFile::ReleaseRWTocken()
{
    m_token.unlock();
}

// The count is what keeps a wake-up from being lost: a notification that comes while nobody waits
// is gone, but the raised count is still there for the next predicate to compare.
void CDataPoolFile::changed()
{
    ++m_nChanges;
    m_changed.notify_all();
}

// Takes the token so that the count cannot move between a waiter's look at its predicate and its
// going to sleep.
void CDataPoolFile::Wake()
{
    std::lock_guard<std::mutex> lock(m_token);
    changed();
}

// If WaitForDateLen answered at count 7 and the writer has since raised it to 8, the predicate
// holds from the start and there is nothing to wait for. The final count is then stored as seen,
// so the same change does not end the next wait too.
void CDataPoolFile::WaitForChange(UINT32 ms)
{
    std::unique_lock<std::mutex> lock(m_token);
    lld_clock().waitMs(m_changed, lock, ms, [this]() { return m_nChanges != m_nSeenChanges; });
    m_nSeenChanges = m_nChanges;
}

void CDataPoolFile::SetTwainFlag(bool on)
{
    m_bTwain = on ? 1 : 0;
}

void CDataPoolFile::SetKovrelFlag(bool on)
{
    m_bKovrel = on ? 1 : 0;
}

void CDataPoolFile::SetDataSize(UINT64 size)
{
    std::lock_guard<std::mutex> lock(m_token);
    m_allDataSize = size;
    scani_debug_msg("CDataPoolFile::SetDataSize (%lu)%s\n", static_cast<unsigned long>(size), suffix());
}

void CDataPoolFile::SetDataType(char type)
{
    m_nDataType = type;
}

void CDataPoolFile::SetAutoSize(char on)
{
    m_bAutoSize = on;
    scani_debug_msg("CDataPoolFile::SetAutoSize (%d)%s\n", static_cast<int>(on), suffix());
}

void CDataPoolFile::SetScanSource(char source)
{
    m_nScanSource = source;
}

// Clear leaves m_bScanEnd as it was, so the flag is reset here. The token is taken only after
// Clear has returned, since Clear locks it as well.
void CDataPoolFile::StartJob()
{
    Clear();
    std::lock_guard<std::mutex> lock(m_token);
    m_bScanEnd = 0;
    changed();
}

// Ends the job, not the page: bytes already written stay readable, and answerLocked reports the
// end only when nothing is left unread on the current page.
void CDataPoolFile::EndJob()
{
    std::lock_guard<std::mutex> lock(m_token);
    m_bScanEnd = 1;
    changed();
    scani_debug_msg("CDataPoolFile::EndJob (%d) %s\n", m_bScanEnd, suffix());
}

std::string CDataPoolFile::folder() const
{
    std::lock_guard<std::mutex> lock(m_token);
    return m_folder;
}

std::vector<std::string> CDataPoolFile::fileNames() const
{
    std::lock_guard<std::mutex> lock(m_token);
    return m_strFileNameVector;
}

// The next page file name. Page files live in a private folder of this pool
// (made with mkdtemp, mode 0700) inside the temporary folder, so that no
// other user can plant or read them.
std::string CDataPoolFile::GetSaveFileName()
{
    std::lock_guard<std::mutex> lock(m_token);
    // The folder is made for the first page and survives Clear, so later jobs of this pool reuse
    // it. After a failed mkdtemp it stays empty and the next call tries again.
    if (m_folder.empty()) {
        std::string pattern = lld_fixed_path(lld_paths::kTempDir) + "/kovrel-lld-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            m_folder = buf.data();
        else
            scani_debug_msg("CDataPoolFile::GetSaveFileName(%s) mkdtemp failed: %d\n", tag(), errno);
    }
    // Keeps names apart when two pages begin within the same second: the first ends in -001, the
    // second in -002. It restarts at Clear, and answerLocked reads 0 as a job in which no page was
    // ever begun.
    ++m_nFileNumber;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[4096];
    // Without a folder the path leads into a directory that is not expected to exist, so the open
    // fails and the caller records the error.
    snprintf(name, sizeof name, "%s/%sData%04d%02d%02d%02d%02d%02d-%03d.dat",
             m_folder.empty() ? "/nonexistent" : m_folder.c_str(), m_bTwain ? "Adj" : "Raw", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, m_nFileNumber);
    scani_debug_msg("CDataPoolFile::GetSaveFileName(%s) %s\n", tag(), name);
    return name;
}

// Call with the token held. The index must equal the position of the page's name in
// m_strFileNameVector, as the reader uses one number for both. Records stay in the list after
// their page is finished, because the reader may still be behind the writer; the list owns them
// until cleanFileInfoList.
CDataPoolFile::FileInfo* CDataPoolFile::createFileInfo(int index)
{
    FileInfo* info = new FileInfo();
    memset(info, 0, sizeof *info);
    info->index = static_cast<UINT32>(index);
    if (m_pFileInfoList == nullptr) {
        m_pFileInfoList = info;
    } else {
        FileInfo* last = m_pFileInfoList;
        while (last->next != nullptr)
            last = last->next;
        last->next = info;
    }
    return info;
}

// Call with the token held; the result is null for an unknown page. The comparison is made in
// INT64, so a write index of -1, as left when no file could be opened, matches no record.
CDataPoolFile::FileInfo* CDataPoolFile::getFileInfo(INT64 index)
{
    FileInfo* found = nullptr;
    for (FileInfo* it = m_pFileInfoList; it != nullptr; it = it->next) {
        if (static_cast<INT64>(it->index) == index)
            found = it;
    }
    return found;
}

void CDataPoolFile::cleanFileInfoList()
{
    while (m_pFileInfoList != nullptr) {
        FileInfo* next = m_pFileInfoList->next;
        delete m_pFileInfoList;
        m_pFileInfoList = next;
    }
    // Both pointers refer to records just deleted, so they must not outlive the list.
    m_pFileInfoWrite = nullptr;
    m_pFileInfoRead = nullptr;
}

// Empties the pool but keeps its settings, its folder and m_bScanEnd. Descriptors and the mapping
// are released before their members are reset, and the files are unlinked before the list of names
// is dropped.
void CDataPoolFile::Clear()
{
    std::lock_guard<std::mutex> lock(m_token);
    m_nCurFileIndexWrite = 0;
    m_nCurFileIndexRead = 0;
    m_nCurFileBytesIn = 0;
    m_nCurFileBytesOut = 0;
    m_nFileNumber = 0;
    if (m_WriteFile >= 0)
        close(m_WriteFile);
    unmapReadPage();
    if (m_ReadFile >= 0)
        close(m_ReadFile);
    forgetReadAhead();
    m_WriteFile = -1;
    m_ReadFile = -1;
    m_nWriterOffset = 0;
    m_nReaderOffset = 0;
    // Pages already read to the end were unlinked by getPage; unlinking them again merely fails,
    // and the result is ignored.
    for (const std::string& name : m_strFileNameVector)
        unlink(name.c_str());
    m_strFileNameVector.clear();
    cleanFileInfoList();
    m_nError = 0;
    changed();
}

// Creates a new page file; never opens an existing name or follows a link.
int CDataPoolFile::openWriteFile(const std::string& name)
{
    return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Call with the token held. Setting writeFinished declares bytesWritten final, which lets the
// reader map the file and recognise the end of a short page. A second call for the same page, as
// when EndData follows a page that tw_Put has closed, only sets the flag again.
void CDataPoolFile::closeWriteFileFinished()
{
    if (m_WriteFile >= 0) {
        close(m_WriteFile);
        m_WriteFile = -1;
    }
    if (m_pFileInfoWrite != nullptr)
        m_pFileInfoWrite->writeFinished = 1;
    changed();
}

void CDataPoolFile::ResetPool()
{
    // GetSaveFileName takes the token itself, so it has to run before the locks below.
    std::string name = GetSaveFileName();
    {
        std::lock_guard<std::mutex> lock(m_token);
        // A page that was never ended is finished here; otherwise its record would never be marked
        // whole for the reader.
        if (m_WriteFile >= 0)
            closeWriteFileFinished();
    }
    int fd = openWriteFile(name);
    std::lock_guard<std::mutex> lock(m_token);
    if (fd >= 0) {
        m_WriteFile = fd;
        // The name goes in before the record is made, because the index is the new size minus one:
        // the first page gets 0, the second 1.
        m_strFileNameVector.push_back(name);
        m_pFileInfoWrite = createFileInfo(static_cast<int>(m_strFileNameVector.size()) - 1);
        scani_debug_msg("CDataPoolFile::ResetPool(%s) m_WriteFile.Open(%s) success\n", tag(), name.c_str());
    } else {
        scani_debug_msg("CDataPoolFile::ResetPool(%s) m_WriteFile.Open() = false\n", tag());
        // The error stays until Clear, so the reader keeps getting it whenever fewer bytes than it
        // asks for are unread.
        m_nError = ERROR_NoEnoughSpace;
    }
    m_nWriterOffset = 0;
    m_nCurFileBytesIn = 0;
    m_nCurFileIndexWrite = static_cast<INT64>(m_strFileNameVector.size()) - 1;
    changed();
    scani_debug_msg("CDataPoolFile::ResetPool(%s) Receive page(%d) data From MFP start\n", tag(),
                    static_cast<int>(m_nCurFileIndexWrite + 1));
}

// Belongs after the page has been opened: without a write record the information is dropped. Only
// the first call per page is stored, so what the reader has been given cannot change afterwards;
// later calls are just logged.
void CDataPoolFile::SetImageInfo(TagPageInfo& info)
{
    std::lock_guard<std::mutex> lock(m_token);
    if (m_pFileInfoWrite == nullptr)
        return;
    if (!m_pFileInfoWrite->infoSet) {
        memcpy(&m_pFileInfoWrite->info, &info, sizeof info);
        m_pFileInfoWrite->infoSet = 1;
        changed();
    }
    scani_debug_msg("CDataPoolFile::SetImageInfo(%s): w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n", tag(),
                    static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight), info.BitsPerPixel,
                    info.Resolution, info.DataType);
}

// Writes at the writer offset with the token held; advances the counts by
// what really reached the file and records a full disk as error 13.
UINT32 CDataPoolFile::writeLocked(const char* data, UINT32 length)
{
    UINT32 done = 0;
    while (done < length) {
        // The explicit offset makes short writes easy to resume: if 4096 of 10000 bytes are taken,
        // the next round writes the other 5904 at 4096 bytes further on.
        ssize_t n = pwrite(m_WriteFile, data + done, length - done, m_nWriterOffset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, since repeating it could loop forever.
        if (n <= 0) {
            scani_debug_msg("CDataPoolFile::Put(%s):WritePacket, fflush failed...\n", tag());
            m_nError = ERROR_NoEnoughSpace;
            break;
        }
        done += static_cast<UINT32>(n);
    }
    if (done < length)
        scani_debug_msg("CDataPoolFile::Put(%s)---> num < len\n", tag());
    // The part that was written counts even after an error, so the reader can still fetch it.
    m_nWriterOffset += done;
    m_nCurFileBytesIn += done;
    if (m_pFileInfoWrite != nullptr)
        m_pFileInfoWrite->bytesWritten += done;
    changed();
    return done;
}

UINT32 CDataPoolFile::Put(char* data, UINT32 length, UINT32* written)
{
    if (m_bTwain)
        return tw_Put(data, length, written);
    if (written != nullptr)
        *written = 0;
    std::lock_guard<std::mutex> lock(m_token);
    // With a page size of 0 every page counts as full, so SetDataSize has to come before the first
    // Put.
    if (m_nCurFileBytesIn >= m_allDataSize) {
        scani_debug_msg("Exception: This page is full: m_nCurFileBytesIn (%d) >= m_allDataSize (%ld) len = %d\n",
                        static_cast<int>(m_nCurFileBytesIn), static_cast<long>(m_allDataSize),
                        static_cast<int>(length));
        return 0;
    }
    // Recording the error lets a waiting reader stop, instead of polling for bytes that cannot
    // come.
    if (m_WriteFile < 0) {
        scani_debug_msg("CDataPoolFile::Put(%s)---> m_WriteFile.m_hFile == NULL\n", tag());
        m_nError = ERROR_NoEnoughSpace;
        changed();
        return 0;
    }
    UINT32 done = data != nullptr ? writeLocked(data, length) : 0;
    if (written != nullptr)
        *written = done;
    return done;
}

// With m_bKovrel set, pages roll over by themselves: a file is opened when none is open and closed
// once m_allDataSize bytes are in. Otherwise ResetPool must have opened the page, and input beyond
// the page size is cut off.
UINT32 CDataPoolFile::tw_Put(char* data, UINT32 length, UINT32* written)
{
    if (written != nullptr)
        *written = 0;
    if (data == nullptr)
        return 0;
    if (m_bKovrel) {
        bool needFile;
        {
            std::lock_guard<std::mutex> lock(m_token);
            needFile = m_WriteFile < 0;
        }
        // The token is released between the look and the opening, because GetSaveFileName locks
        // it. This relies on a single writer thread: two could both find no file open.
        if (needFile) {
            std::string name = GetSaveFileName();
            int fd = openWriteFile(name);
            std::lock_guard<std::mutex> lock(m_token);
            if (fd < 0) {
                scani_debug_msg("tw_Put() m_WriteFile.Open() = false\n");
                m_nError = ERROR_NoEnoughSpace;
                changed();
                return 0;
            }
            m_WriteFile = fd;
            m_strFileNameVector.push_back(name);
            m_pFileInfoWrite = createFileInfo(static_cast<int>(m_strFileNameVector.size()) - 1);
            m_nWriterOffset = 0;
            m_nCurFileBytesIn = 0;
            m_nCurFileIndexWrite = static_cast<INT64>(m_strFileNameVector.size()) - 1;
            scani_debug_msg("Be adjust data--->CDataPoolFile::receive page (%d) data begin\n",
                            static_cast<int>(m_nCurFileIndexWrite + 1));
        }
        std::lock_guard<std::mutex> lock(m_token);
        UINT32 done = writeLocked(data, length);
        if (written != nullptr)
            *written = done;
        // Closing the full page leaves m_WriteFile at -1, which makes the next call begin a new
        // page.
        if (m_nCurFileBytesIn >= m_allDataSize) {
            closeWriteFileFinished();
            scani_debug_msg("Be adjust data--->CDataPoolFile:::tw_Put():receive page (%d) data end\n",
                            static_cast<int>(m_nCurFileIndexWrite + 1));
        }
        return done;
    }
    std::lock_guard<std::mutex> lock(m_token);
    if (m_nCurFileBytesIn >= m_allDataSize) {
        scani_debug_msg("tw_Put: Data full\n");
        return 0;
    }
    if (m_WriteFile < 0) {
        m_nError = ERROR_NoEnoughSpace;
        changed();
        return 0;
    }
    // Cannot wrap, since a full page has returned above. With a size of 100 and 90 bytes in, a
    // piece of 20 is cut to 10, and *written tells the caller so.
    UINT64 room = m_allDataSize - m_nCurFileBytesIn;
    UINT32 want = static_cast<UINT32>(std::min<UINT64>(length, room));
    UINT32 done = writeLocked(data, want);
    if (written != nullptr)
        *written = done;
    return done;
}

int CDataPoolFile::EndData()
{
    UINT64 in, out, all;
    {
        // The counts are copied out and the token released, because the padding below goes through
        // Put, which locks it again.
        std::lock_guard<std::mutex> lock(m_token);
        in = m_nCurFileBytesIn;
        out = m_nCurFileBytesOut;
        all = m_allDataSize;
    }
    scani_debug_msg("CDataPoolFile::EndData(%s)---->in (%d)  out(%d) m_allDataSize (%ld)\n", tag(),
                    static_cast<int>(in), static_cast<int>(out), static_cast<long>(all));
    // Only pages of fixed length and data type 0 are padded with 0xFF. With 1000 of 1200 bytes in,
    // 200 are added, so the reader still gets the promised size.
    if (m_bTwain && !m_bAutoSize && m_nDataType == 0 && in < all) {
        UINT64 missing = all - in;
        std::vector<char> white;
        try {
            white.assign(static_cast<size_t>(std::min<UINT64>(missing, kWhiteChunk)), static_cast<char>(0xFF));
        } catch (const std::bad_alloc&) {
            // Without memory for the buffer the page is finished short, and the reader ends it by
            // bytesWritten instead.
            white.clear();
        }
        UINT64 filled = 0;
        while (!white.empty() && filled < missing) {
            UINT32 piece = static_cast<UINT32>(std::min<UINT64>(missing - filled, white.size()));
            UINT32 done = 0;
            Put(white.data(), piece, &done);
            filled += done;
            // A short Put means a full page or a failed write, so further rounds would make no
            // progress.
            if (done < piece)
                break;
        }
        scani_debug_msg("CDataPoolFile::EndData(%s):Data is enough,filled white data iLen = %d bytes\n", tag(),
                        static_cast<int>(filled));
    }
    std::lock_guard<std::mutex> lock(m_token);
    closeWriteFileFinished();
    return ERROR_None;
}

int CDataPoolFile::WaitForDateLen(UINT32 length)
{
    std::unique_lock<std::mutex> lock(m_token);
    // Taken before the answer is formed; answerLocked replaces it only if it pauses. A change made
    // after the answer therefore still ends the next WaitForChange at once.
    UINT64 seen = m_nChanges;
    int answer = answerLocked(length, lock, &seen);
    m_nSeenChanges = seen;
    return answer;
}

// What the reader may do next. Where the reader has to wait it pauses once,
// at most 200 ms and ended early by a change of the pool; *seen becomes the
// count of changes that the answer takes into account (a change during a
// pause after which the answer is not looked at again is left for the
// reader's next wait to notice).
int CDataPoolFile::answerLocked(UINT32 length, std::unique_lock<std::mutex>& lock, UINT64* seen)
{
    auto infoWaiting = [this]() {
        FileInfo* rec = getFileInfo(m_nCurFileIndexRead);
        return rec != nullptr && rec->infoSet && !rec->infoRead;
    };
    // Page information goes ahead of the data: until GetImageInfo has marked it as read, the
    // answer stays ERROR_IMAGE_INFO, however many bytes are ready.
    if (infoWaiting()) {
        scani_debug_msg("CDataPoolFile::WaitForDateLen (ERROR_IMAGE_INFO)%s\n", suffix());
        return ERROR_IMAGE_INFO;
    }
    if (m_nCurFileIndexRead == m_nCurFileIndexWrite) {
        // getPage sets the out count back to 0 when a page is complete, so this is met when the
        // page size is 0 or has been lowered since the last read.
        if (m_nCurFileBytesOut >= m_allDataSize) {
            if (!m_strFileNameVector.empty())
                return ERROR_EOF;
            return m_bScanEnd ? ERROR_SCAN_END : ERROR_POOL_WAIT;
        }
        // The first test keeps the unsigned subtraction from wrapping to a huge number.
        if (m_nCurFileBytesIn >= m_nCurFileBytesOut && m_nCurFileBytesIn - m_nCurFileBytesOut >= length)
            return ERROR_None;
        // Nothing to wait for when the page is already whole, or the job has
        // failed or ended: the look below answers at once.
        const UINT64 before = m_nChanges;
        lld_clock().waitMs(m_changed, lock, kPollPauseMs, [&]() {
            const FileInfo* rec = getFileInfo(m_nCurFileIndexRead);
            return m_nChanges != before || (rec != nullptr && rec->writeFinished) || m_nError != 0 || m_bScanEnd;
        });
        *seen = m_nChanges;
        if (infoWaiting())
            return ERROR_IMAGE_INFO;
        // The writer may have finished the page and begun the next one
        // meanwhile: the counts below then belong to that page, and the
        // reader's page is whole.
        if (m_nCurFileIndexRead < m_nCurFileIndexWrite)
            return ERROR_None;
        UINT64 unread = m_nCurFileBytesIn >= m_nCurFileBytesOut ? m_nCurFileBytesIn - m_nCurFileBytesOut : 0;
        if (unread >= length)
            return ERROR_None;
        // Looked at after the unread bytes, so data that arrived before the failure is delivered
        // as long as it fills the request.
        if (m_nError != 0) {
            scani_debug_msg("CDataPoolFile::WaitForDateLen 2(with error=%d)%s\n", m_nError, suffix());
            return m_nError;
        }
        // Lets the tail of an opened page through: with 300 bytes left and 1000 asked for, the
        // answer is ERROR_None and Get delivers the 300.
        if (m_pFileInfoRead != nullptr && m_pFileInfoRead->writeFinished) {
            if (m_nCurFileBytesOut < m_pFileInfoRead->bytesWritten)
                return ERROR_None;
            return m_nCurFileBytesIn != m_nCurFileBytesOut ? ERROR_None : ERROR_EOF;
        }
        if (!m_bScanEnd)
            return ERROR_NotReady;
        // The job is over and nothing is unread. If no page file was ever named, a nonzero scan
        // source makes this ERROR_MisPick; otherwise it is an ordinary end.
        if (unread == 0)
            return (m_nFileNumber == 0 && m_nScanSource != 0) ? ERROR_MisPick : ERROR_EOF;
        return ERROR_None;
    }
    // The reader has finished a page before the writer began the next, for example read index 1
    // against write index 0.
    if (m_nCurFileIndexRead > m_nCurFileIndexWrite) {
        if (m_bScanEnd) {
            scani_debug_msg("WaitForDateLen(%s): Scan completely!\n", tag());
            return ERROR_SCAN_END;
        }
        // A pause that ends when the writer begins its next page or ends the job.
        lld_clock().waitMs(m_changed, lock, kPollPauseMs,
                           [this]() { return m_bScanEnd || m_nCurFileIndexRead <= m_nCurFileIndexWrite; });
        return ERROR_POOL_WAIT;
    }
    // The writer is already on a later page, so the reader's page is whole and needs no waiting.
    return ERROR_None;
}

// Hands out the information of each page once: 0 with the record, 2 when it was already taken, 1
// when there is none yet. A null info still marks it as taken.
int CDataPoolFile::GetImageInfo(TagPageInfo* info)
{
    std::lock_guard<std::mutex> lock(m_token);
    FileInfo* rec = getFileInfo(m_nCurFileIndexRead);
    if (rec == nullptr || !rec->infoSet) {
        scani_debug_msg("CDataPoolFile::GetImageInfo (not ready)%s\n", suffix());
        return 1;
    }
    if (rec->infoRead)
        return 2;
    if (info != nullptr)
        memcpy(info, &rec->info, sizeof *info);
    rec->infoRead = 1;
    return 0;
}

int CDataPoolFile::Get(BYTE* data, UINT32 length, UINT32* read)
{
    return m_bTwain ? tw_Get(data, length, read) : getPage(data, length, read, false);
}

int CDataPoolFile::tw_Get(BYTE* data, UINT32 length, UINT32* read)
{
    return getPage(data, length, read, true);
}

// Opens the reader's page on first use, copies up to length bytes and, at the end of the page,
// deletes the file and moves on to the next index. ERROR_PAGE_END comes together with the last
// bytes, so the caller must use *read before acting on the result. ERROR_None with *read at 0
// means nothing could be delivered this time.
int CDataPoolFile::getPage(BYTE* data, UINT32 length, UINT32* read, bool output)
{
    const char* name = output ? "tw_Get" : "Get";
    if (read != nullptr)
        *read = 0;
    std::unique_lock<std::mutex> lock(m_token);
    if (m_ReadFile < 0) {
        if (m_strFileNameVector.empty()) {
            // An empty pool is the end of the job for Get, while tw_Get just reports no bytes.
            if (!output && m_nCurFileIndexRead == 0) {
                m_bScanEnd = 1;
                return ERROR_PAGE_END;
            }
            return ERROR_None;
        }
        if (m_nCurFileIndexRead < 0 || m_nCurFileIndexRead >= static_cast<INT64>(m_strFileNameVector.size()))
            return ERROR_None;
        const std::string& file = m_strFileNameVector[static_cast<size_t>(m_nCurFileIndexRead)];
        m_ReadFile = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_ReadFile < 0) {
            scani_debug_msg("CDataPoolFile::%s(%s) m_ReadFile.Open() = false\n", name, tag());
            return ERROR_None;
        }
        m_nReaderOffset = 0;
        forgetReadAhead();
        m_pFileInfoRead = getFileInfo(m_nCurFileIndexRead);
        if (output)
            scani_debug_msg("Be adjust data--->CDataPoolFile::tw_Get(),Send page (%d) data begin\n",
                            static_cast<int>(m_nCurFileIndexRead + 1));
        else
            scani_debug_msg("CDataPoolFile::Get(%s):Send page (%d) data start ...\n", tag(),
                            static_cast<int>(m_nCurFileIndexRead + 1));
    }
    // Tried on every call, because the writer may finish the page while it is being read. The
    // reader offset is shared by both ways of reading, so the change can happen in mid-page.
    mapWholeReadPage();
    UINT32 total = 0;
    while (data != nullptr && total < length) {
        UINT32 want = length - total;
        ssize_t n;
        if (m_pReadMap != nullptr) {
            // A whole page is read from its mapping: no call into the system per piece.
            const UINT64 left = m_nReadMapSize > static_cast<UINT64>(m_nReaderOffset)
                                    ? m_nReadMapSize - static_cast<UINT64>(m_nReaderOffset)
                                    : 0;
            n = static_cast<ssize_t>(std::min<UINT64>(want, left));
            memcpy(data + total, m_pReadMap + m_nReaderOffset, static_cast<size_t>(n));
        } else {
            n = readPiece(data + total, want);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            m_nReaderOffset += n;
            total += static_cast<UINT32>(n);
        }
        if (n >= 0 && static_cast<UINT32>(n) < want)
            scani_debug_msg("CDataPoolFile::%s(%s) nRead=%d, nNeedRead=%d\n", name, tag(), static_cast<int>(n),
                            static_cast<int>(want));
        if (n < 0) {
            scani_debug_msg("CDataPoolFile::%s(%s) read error %d\n", name, tag(), errno);
            break;
        }
        // The file holds no more for now; if the page is still being written, the next call goes
        // on from the same offset.
        if (n == 0)
            break;
    }
    m_nCurFileBytesOut += total;
    if (read != nullptr)
        *read = total;
    FileInfo* rec = m_pFileInfoRead;
    // Either the full size has been read, or the writer has finished a shorter page and all of it
    // was read, such as 700 bytes of an expected 1000.
    bool complete = m_nCurFileBytesOut >= m_allDataSize ||
                    (rec != nullptr && rec->writeFinished && m_nCurFileBytesOut >= rec->bytesWritten);
    if (!complete)
        return ERROR_None;
    unmapReadPage();
    close(m_ReadFile);
    m_ReadFile = -1;
    forgetReadAhead();
    // Must come before the index moves on, since the name is looked up by it. The name itself
    // stays in the vector so that later indexes keep their places.
    unlink(m_strFileNameVector[static_cast<size_t>(m_nCurFileIndexRead)].c_str());
    m_pFileInfoRead = nullptr;
    int finished = static_cast<int>(m_nCurFileIndexRead + 1);
    ++m_nCurFileIndexRead;
    m_nCurFileBytesOut = 0;
    m_nReaderOffset = 0;
    changed();
    // A scan source of 0 ends the job after a single page.
    if (m_nScanSource == 0) {
        m_bScanEnd = 1;
        scani_debug_msg("CDataPoolFile::%s(%s):set scan completely\n", name, tag());
    }
    if (output)
        scani_debug_msg("Be adjust data--->CDataPoolFile::tw_Get(),Send page (%d) data end\n", finished);
    else
        scani_debug_msg("CDataPoolFile::Get(%s):Send page (%d) data completely\n", tag(), finished);
    return ERROR_PAGE_END;
}

// Maps the page being read once its writer has finished it and it is large
// (token held); reading it then needs no call into the system per piece.
void CDataPoolFile::mapWholeReadPage()
{
    // A mapping has a fixed length, so it must wait until the file can no longer grow.
    if (m_pReadMap != nullptr || m_ReadFile < 0 || m_pFileInfoRead == nullptr || !m_pFileInfoRead->writeFinished)
        return;
    const UINT64 size = m_pFileInfoRead->bytesWritten;
    if (size < kMapFromBytes || size > static_cast<UINT64>(SIZE_MAX))
        return;
    // bytesWritten counts only bytes that reached the file, so the mapping does not extend past
    // its end, where an access would raise SIGBUS. MAP_POPULATE loads the pages now instead of at
    // each first touch.
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE, m_ReadFile, 0);
    if (map == MAP_FAILED)
        return;  // read piece by piece instead
    m_pReadMap = static_cast<BYTE*>(map);
    m_nReadMapSize = size;
}

ssize_t CDataPoolFile::readPiece(BYTE* data, UINT32 want)
{
    // Large pieces go straight into the reader's buffer.
    if (want >= kReadAheadBytes) {
        // The direct read moves the offset past the buffered range, so the buffer is given up.
        forgetReadAhead();
        return pread(m_ReadFile, data, want, m_nReaderOffset);
    }
    UINT32 done = 0;
    while (done < want) {
        const INT64 at = m_nReaderOffset + done;
        const INT64 end = m_nReadAheadStart + static_cast<INT64>(m_nReadAheadLength);
        // Refills when the offset lies outside the buffered range. With 262144 bytes buffered from
        // 0, a request for 100 at 262100 copies 44, refills at 262144 and copies the other 56.
        if (m_nReadAheadLength == 0 || at < m_nReadAheadStart || at >= end) {
            if (m_readAhead.size() < kReadAheadBytes)
                m_readAhead.resize(kReadAheadBytes);
            // Emptied before the read, so a failure cannot leave the old range standing for
            // overwritten bytes.
            forgetReadAhead();
            const ssize_t n = pread(m_ReadFile, m_readAhead.data(), m_readAhead.size(), at);
            // Bytes already copied are returned first; an error that persists shows up on the next
            // call.
            if (n < 0)
                return done > 0 ? static_cast<ssize_t>(done) : n;
            if (n == 0)
                break;  // what the file holds so far
            m_nReadAheadStart = at;
            m_nReadAheadLength = static_cast<UINT64>(n);
            continue;
        }
        const UINT64 offset = static_cast<UINT64>(at - m_nReadAheadStart);
        const size_t n = static_cast<size_t>(std::min<UINT64>(want - done, m_nReadAheadLength - offset));
        memcpy(data + done, m_readAhead.data() + offset, n);
        done += static_cast<UINT32>(n);
    }
    return static_cast<ssize_t>(done);
}

void CDataPoolFile::unmapReadPage()
{
    if (m_pReadMap != nullptr)
        munmap(m_pReadMap, static_cast<size_t>(m_nReadMapSize));
    // Cleared so that Clear and getPage may both call this, whether or not a page is mapped.
    m_pReadMap = nullptr;
    m_nReadMapSize = 0;
}

// On the page still being written this is what has arrived so far. For an earlier page, data type
// 0 reports the nominal page size; other types report the bytes really written, or 0 until getPage
// has opened the page.
UINT64 CDataPoolFile::GetCurrentDataSize()
{
    std::lock_guard<std::mutex> lock(m_token);
    if (m_nCurFileIndexRead == m_nCurFileIndexWrite)
        return m_nCurFileBytesIn;
    if (m_nDataType == 0)
        return m_allDataSize;
    if (m_pFileInfoRead == nullptr) {
        scani_debug_msg("CDataPoolFile::GetCurrentDataSize(%s), m_pFileInfoRead==NULL\n", tag());
        return 0;
    }
    return m_pFileInfoRead->bytesWritten;
}

// Pages go to files, not to a buffer of fixed size, so the writer has no free room to wait for.
int CDataPoolFile::WaitForFreeLen(UINT32 /*length*/)
{
    return ERROR_None;
}

// Turns the image in place. At depth 3 whole pixels change places, so the byte order within a
// pixel survives: 1 2 3 4 5 6 becomes 4 5 6 1 2 3. Other depths reverse the bytes, as 1 2 3 4 to 4
// 3 2 1.
int CDataPoolFile::Rotate_180(UINT64 height, UINT64 width, UINT16 depth, BYTE* buffer)
{
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    UINT64 total = height * width * depth;
    if (depth == 3) {
        UINT64 pixels = height * width;
        // The test for pixels comes first because an empty image makes j wrap to the largest
        // value.
        for (UINT64 i = 0, j = pixels - 1; pixels > 0 && i < j; ++i, --j) {
            for (int k = 0; k < 3; ++k)
                std::swap(buffer[i * 3 + k], buffer[j * 3 + k]);
        }
    } else if (total > 0) {
        std::reverse(buffer, buffer + total);
    }
    return ERROR_None;
}
