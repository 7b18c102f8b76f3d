// Writes the browser's old records files, of versions 1 to 3: the third version whole from records, as the receiver
// wrote it before it kept its records in the records store, and the fields of any version one by one. For the tests
// that make such files; the receiver only reads them now (OldRecordsFile).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "Records/OldRecordsFile.h"

class RecordsFileWriter {
public:
    // The file's bytes of the third version: a header (magic, version, length and SHA-256 of what follows), then the
    // folders of the paths, each once, as their bytes; then the records, the one used longest ago first, and the
    // failures, each with its length, its folder's number and its name's bytes. What a read would not take (a path
    // over kMostPathBytes, a field out of its bounds) is left out; past their bounds, the records used longest ago
    // go.
    static QByteArray encode(const OldRecords& kept);
    // Writes bytes to path as a private file of this user (mode 0600, no link followed), as the receiver left its
    // records file; false when anything failed.
    static bool write(const QString& path, const QByteArray& bytes);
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
    // A record's fields after its path: facts of a known file, then rowFields.
    void row(quint32 pages, const QByteArray& format = "JPG");
    // A record's fields after its facts: its type, time, three numbers, its pages and an empty thumbnail.
    void rowFields(quint32 pages, const QByteArray& format);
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
