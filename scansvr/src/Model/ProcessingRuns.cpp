// The browser's processing runs under way and the upload batches they belong to.
#include "Model/ProcessingRuns.h"

// Tracks each processing run from its start to its end, and counts upload runs per batch. An
// upload run adds to its batch's handed count when it starts and to its finished count when it
// ends. A batch is complete once endBatch has closed it and the two counts meet, whichever comes
// last. Listing runs carry a refresh number instead and touch no batch.
void ProcessingRuns::startUpload(ImageProcess* process, const QString& path)
{
    Run run;
    run.path = path;
    run.upload = true;
    run.batch = m_batchId;
    m_runs.insert(process, run);
    m_byPath.insert(path, process);
    ++m_batches[m_batchId].handed;
}

void ProcessingRuns::startListing(ImageProcess* process, const QString& path, int refresh, bool retry, bool roomBack)
{
    Run run;
    run.path = path;
    run.refresh = refresh;
    // A run started because room came back counts as a retry too, so the listing does not wait for
    // it.
    run.retry = retry || roomBack;
    run.roomBack = roomBack;
    m_retries += run.retry ? 1 : 0;
    m_runs.insert(process, run);
    m_byPath.insert(path, process);
}

ProcessingRuns::End ProcessingRuns::end(ImageProcess* process)
{
    End end;
    const auto found = m_runs.find(process);
    // An unknown process gives a default End and leaves the counts alone, so ending a run twice
    // counts it once.
    if (found == m_runs.end())
        return end;
    const Run run = found.value();
    m_runs.erase(found);
    // Removes this pair only; another run for the same path stays findable.
    m_byPath.remove(run.path, process);
    end.path = run.path;
    end.upload = run.upload;
    end.batch = run.batch;
    end.refresh = run.refresh;
    end.retry = run.retry;
    end.roomBack = run.roomBack;
    m_retries -= run.retry ? 1 : 0;
    if (run.upload)
        ++m_batches[run.batch].finished;
    return end;
}

void ProcessingRuns::giveRowTo(ImageProcess* process, int refresh)
{
    const auto found = m_runs.find(process);
    // The run's end then reports this refresh's number instead of the one it started with.
    if (found != m_runs.end())
        found->refresh = refresh;
}

bool ProcessingRuns::listingWaitsFor(ImageProcess* process) const
{
    const auto found = m_runs.constFind(process);
    return found != m_runs.constEnd() && !found->retry;
}

int ProcessingRuns::endBatch()
{
    m_batches[m_batchId].ended = true;
    // Returns the closed batch's number; uploads started from here on join the next one.
    return m_batchId++;
}

void ProcessingRuns::collect(int batch, const _tag_TScanileInfo& record, const QString& name)
{
    _tag_TLogInfo& log = m_batches[batch].info;
    log.nColorType = record.nColorType;
    // A folder upload adds up: files of 2 and 3 pages log 5. Otherwise the last file's values
    // replace the earlier ones.
    if (log.bFolder) {
        log.nFileSize += record.nFileSize;
        log.nPageCount += record.nPageCount;
    } else {
        log.nFileSize = record.nFileSize;
        log.nPageCount = record.nPageCount;
        log.strName = name;
        log.strTime = record.strTime;
    }
    ++log.nFileCount;
    log.nResolution = record.nResolution;
    log.strFormat = record.strFormat;
}

bool ProcessingRuns::takeComplete(int id, Batch* complete)
{
    const auto found = m_batches.find(id);
    // With 3 handed and 3 finished the batch still waits until it is closed, as more files may
    // come.
    if (found == m_batches.end() || !found->ended || found->finished < found->handed)
        return false;
    *complete = found.value();
    // Erased on completion, so a batch is handed out once; one closed without any upload is
    // dropped and gives false.
    m_batches.erase(found);
    return complete->handed > 0;
}
