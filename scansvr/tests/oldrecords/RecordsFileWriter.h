// Writes the browser's records files of the earlier versions: the third version whole from records, as the receiver
// wrote it before it kept its records in the records store, and the fields of any version one by one. For the tests
// and benchmarks that make such files; the receiver only reads them now (RecordsFile).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "Model/RecordsFile.h"

class RecordsFileWriter {
public:
    // The file's bytes of the third version: a header (magic, version, length and SHA-256 of what follows), then the
    // folders of the paths, each once, as their bytes; then the records, the one used longest ago first, and the
    // failures, each with its length, its folder's number and its name's bytes. What a read would not take (a path
    // over kMostPathBytes, a field out of its bounds) is left out; past their bounds, the records used longest ago
    // go.
    static QByteArray encode(const KeptRecords& kept);
    // Writes bytes to path: into a private file beside it (mode 0600; a leftover of a write that was killed
    // replaced, anything else in its place set aside), synced, then renamed over path; a folder in path's place is
    // set aside first. The new file's blocks are held against the room its file system leaves above the uploads'
    // reserve: when they do not fit, nothing is written (*noRoom set when given). False (path as it was) when
    // anything failed, with a line in the debug log.
    static bool write(const QString& path, const QByteArray& bytes, bool* noRoom = nullptr);
    // The bytes a file of size bytes takes on the file system of folder, in its blocks.
    static qint64 inBlocks(const QString& folder, qint64 size);
};

// The fields of a payload as the writers of each version lay them out, little-endian.
struct RecordsFilePayload {
    quint32 version = 1;
    QByteArray bytes;
    void u8(quint8 v);
    void u32(quint32 v);
    void u64(quint64 v);
    void text(const QByteArray& utf8);
    // Facts of a known file: device, inode, size, last change, birth, (change time,) not renumbered.
    void facts(quint64 inode);
    // The facts of a file as the first two versions keep them.
    void facts(const FileFacts& file);
    // A record's fields after its path.
    void row(quint32 pages, const QByteArray& format = "JPG");
    void record(const QByteArray& path, quint32 pages = 1);
    // The record of a real file of one page: its path's text and the file's own facts.
    void record(const QByteArray& path, const FileFacts& file);
    // A failure's fields after its path: a passing one with two tries (the kind and tries from the second version).
    void failure(quint64 inode);
    // An item of the third version: its length, then what fill lays out.
    void item(const std::function<void(RecordsFilePayload&)>& fill);
};

// A whole file around payload: its header as a write makes it, with the payload's true length and checksum.
QByteArray recordsFileOf(const RecordsFilePayload& payload);
