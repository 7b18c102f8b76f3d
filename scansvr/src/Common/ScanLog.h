// The scan record log "kzScanServerLog.log": one record per upload batch, as bytes and as the viewer's text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "Common/LogFiles.h"

// One scan record: an upload batch (a folder or loose files), or a failure record (no size).
struct _tag_TLogInfo {
    QString strName;      // the uploaded folder's name, or the last loose file's name
    QString strFormat;    // upper-case suffix of the last processed file
    QString strTime;      // "yyyy-MM-dd-hh:mm:ss" of the last loose file or the folder's first file
    int nColorType = 0;   // colour type of the last processed file's first page
    int nResolution = 0;  // its resolution in dpi
    int nFileSize = 0;    // size in units of 100 bytes (summed over a folder's files)
    int nPageCount = 0;   // pages (summed over a folder's files)
    bool bFolder = false; // the batch was a folder upload
    int nFileCount = 0;   // files of the batch whose processing succeeded
};

// The log file's name in the data folder.
#define KOVREL_SCANSVR_SCAN_LOG "kzScanServerLog.log"

// g_strDataPath + "/kzScanServerLog.log".
QString ScanLogPath();

// An empty record: empty texts, zero numbers, no folder.
_tag_TLogInfo EmptyLogInfo();

// One record in the file's encoding (big-endian): name, format, time as
// counted UTF-16 texts (a null text is written as an empty one), then page
// count, colour type, resolution, size (32 bits each), folder flag (1 byte),
// file count (32 bits).
QByteArray EncodeLogRecord(const _tag_TLogInfo& record);
// Decodes at most count records from data (the bytes after the count); stops
// at the data's end, dropping a record that the data ends in.
QList<_tag_TLogInfo> DecodeLogRecords(const QByteArray& data, int count);

// Appends a record to the log at path and raises the count at its start
// (little-endian) once the record is written; a file of 1 to 3 bytes, or one
// that cannot be written, gives false and stays as it was. A log grown past
// limit bytes starts anew; a record that would take the uploads' reserve
// (appendFitsRoom) gives false and is dropped.
bool AppendLogRecord(const QString& path, const _tag_TLogInfo& record, qint64 limit = kLogSizeLimit);
// Reads every record of the log at path; false when it cannot be read.
bool ReadLogRecords(const QString& path, QList<_tag_TLogInfo>& records);

// The viewer's text: one block per record, numbered from 1, lines ending in CR LF.
QString LogRecordsText(const QList<_tag_TLogInfo>& records);
