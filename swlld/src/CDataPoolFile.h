// The file-backed page queue between the driver's threads: one temporary file per page.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lld_records.h"

class CDataPoolFile {
public:
    CDataPoolFile();
    virtual ~CDataPoolFile();
    CDataPoolFile(const CDataPoolFile&) = delete;
    CDataPoolFile& operator=(const CDataPoolFile&) = delete;

    int GetRWTocken();
    void ReleaseRWTocken();

    void SetTwainFlag(bool on);
    void SetKovrelFlag(bool on);
    void SetDataSize(UINT64 size);
    void SetDataType(char type);
    void SetAutoSize(char on);
    void SetScanSource(char source);

    void StartJob();
    void EndJob();

    // Writer side.
    void ResetPool();
    void SetImageInfo(TagPageInfo& info);
    // Appends bytes to the page being written; *written and the result are
    // the bytes that really reached the page file.
    UINT32 Put(char* data, UINT32 length, UINT32* written);
    int EndData();

    // Reader side.
    int WaitForDateLen(UINT32 length);
    int GetImageInfo(TagPageInfo* info);
    int Get(BYTE* data, UINT32 length, UINT32* read);
    UINT64 GetCurrentDataSize();
    int WaitForFreeLen(UINT32 length);
    // The reader's pause after an answer that asks it to come back (258,
    // 30): at most ms milliseconds, ended as soon as the pool has changed
    // since that answer (through the driver's clock).
    void WaitForChange(UINT32 ms);
    // Wakes the threads waiting on the pool (for example after a cancel),
    // so that they look at the job's state at once.
    void Wake();

    void Clear();
    static int Rotate_180(UINT64 height, UINT64 width, UINT16 depth, BYTE* buffer);

    // The private folder that holds this pool's page files (empty until the first page).
    std::string folder() const;
    // Names of the page files of the job, in page order.
    std::vector<std::string> fileNames() const;
    int error() const { return m_nError; }

private:
    struct FileInfo {
        UINT32 index;
        UINT64 bytesWritten;
        UINT8 writeFinished;
        UINT8 infoSet;
        UINT8 infoRead;
        TagPageInfo info;
        FileInfo* next;
    };

    std::string GetSaveFileName();
    FileInfo* createFileInfo(int index);
    FileInfo* getFileInfo(INT64 index);
    void cleanFileInfoList();
    int openWriteFile(const std::string& name);
    void closeWriteFileFinished();
    UINT32 writeLocked(const char* data, UINT32 length);
    UINT32 tw_Put(char* data, UINT32 length, UINT32* written);
    int tw_Get(BYTE* data, UINT32 length, UINT32* read);
    int getPage(BYTE* data, UINT32 length, UINT32* read, bool output);
    const char* tag() const;    // "MFP" or ""
    const char* suffix() const;  // " MFP" or ""
    int answerLocked(UINT32 length, std::unique_lock<std::mutex>& lock, UINT64* seen);
    // Records a change of the pool's state (token held) and wakes its waiters.
    void changed();
    void mapWholeReadPage();
    void unmapReadPage();
    // Reads up to want bytes of the page being read at the reader offset, as
    // far as the file holds them, like pread (token held): small pieces come
    // through the read-ahead buffer, which takes what the file holds in one
    // call, so that a reader that follows its writer in small pieces does
    // not call into the system for every piece.
    ssize_t readPiece(BYTE* data, UINT32 want);
    void forgetReadAhead() { m_nReadAheadLength = 0; }

    UINT64 m_allDataSize;
    int m_bTwain;
    int m_bKovrel;
    int m_bScanEnd;
    int m_nDataType;
    int m_nScanSource;
    int m_bAutoSize;
    std::vector<std::string> m_strFileNameVector;
    FileInfo* m_pFileInfoList;
    FileInfo* m_pFileInfoWrite;
    FileInfo* m_pFileInfoRead;
    int m_WriteFile;  // descriptor, -1 when closed
    int m_ReadFile;   // descriptor, -1 when closed
    INT64 m_nWriterOffset;
    INT64 m_nReaderOffset;
    INT64 m_nCurFileIndexWrite;
    INT64 m_nCurFileIndexRead;
    UINT64 m_nCurFileBytesIn;
    UINT64 m_nCurFileBytesOut;
    int m_nFileNumber;
    int m_nError;
    mutable std::mutex m_token;
    std::condition_variable m_changed;  // notified at every change of the state below
    UINT64 m_nChanges;                  // count of the changes
    UINT64 m_nSeenChanges;              // that count when the reader had its last answer
    BYTE* m_pReadMap;        // the page being read, mapped whole; null when it is read piece by piece
    UINT64 m_nReadMapSize;
    std::vector<BYTE> m_readAhead;  // bytes of the page being read from m_nReadAheadStart on
    INT64 m_nReadAheadStart;
    UINT64 m_nReadAheadLength;
    std::string m_folder;
};
