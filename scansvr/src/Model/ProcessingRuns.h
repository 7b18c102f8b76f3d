// The browser's processing runs under way: each one's file, what it was started for (an upload of a batch, a
// listing of a refresh, a try again of a passing failure, one because the room a refusal lacked came back), the
// refresh that waits for it, and the upload batches whose scan record is collected as their files' runs end.
#pragma once

#include <QHash>
#include <QMap>
#include <QMultiHash>
#include <QString>

#include "Common/ScanLog.h"
#include "Model/ScanFileInfo.h"

class ImageProcess;

class ProcessingRuns {
public:
    // One upload batch: files handed over, runs finished, the record collected.
    struct Batch {
        int handed = 0;
        int finished = 0;
        bool ended = false;
        _tag_TLogInfo info = EmptyLogInfo();
        QString lastDir;  // folder of the last file whose run succeeded
    };

    // What a run was, once it has ended.
    struct End {
        QString path;        // the file it was started for
        bool upload = false;
        int batch = -1;       // an upload's batch
        int refresh = -1;     // the refresh that takes its row: a listing's, or one that waits for an upload; -1 none
        bool retry = false;   // a try again: no listing waits for it
        bool roomBack = false;  // a try again because the room its refusal lacked came back
    };

    // A run for an upload, in the batch that takes uploads now.
    void startUpload(ImageProcess* process, const QString& path);
    // A run for a listing of refresh; a try again (retry) is not waited for by the listing. roomBack: a try again
    // because the room a refusal lacked came back (refresh -1 when no listing takes its row).
    void startListing(ImageProcess* process, const QString& path, int refresh, bool retry, bool roomBack = false);
    // Takes the run of process out (its end is known once only).
    End end(ImageProcess* process);
    bool contains(ImageProcess* process) const { return m_runs.contains(process); }
    // The run under way for path; null when none.
    ImageProcess* runningFor(const QString& path) const { return m_byPath.value(path, nullptr); }
    // Refresh takes the row of the run under way of process: a listing's run moves to it, an upload stands in for
    // it.
    void giveRowTo(ImageProcess* process, int refresh);
    // Whether a listing waits for the run under way of process (not for a try again, nor for a run that ended).
    bool listingWaitsFor(ImageProcess* process) const;
    // Runs under way; tries again among them.
    int size() const { return m_runs.size(); }
    int retries() const { return m_retries; }

    // The batch that takes uploads now ends; its id.
    int endBatch();
    // Batches ended so far: the id of the batch that takes uploads now.
    int batchesEnded() const { return m_batchId; }
    // The record of batch collects a file whose run made record (a loose file's name and time, or a folder's sums).
    void collect(int batch, const _tag_TScanileInfo& record, const QString& name);
    Batch& batch(int id) { return m_batches[id]; }
    // Takes batch id out once it has ended and all its runs finished; true when it is to be recorded (it had files).
    bool takeComplete(int id, Batch* complete);

private:
    struct Run {
        QString path;
        bool upload = false;
        int batch = -1;
        int refresh = -1;
        bool retry = false;
        bool roomBack = false;
    };

    QHash<ImageProcess*, Run> m_runs;
    int m_retries = 0;
    QMultiHash<QString, ImageProcess*> m_byPath;  // the runs under way of each file
    QMap<int, Batch> m_batches;
    int m_batchId = 0;  // the batch that takes new uploads
};
