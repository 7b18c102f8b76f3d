// Work on the browser's documents that runs on a thread of its own (saves, turns), one job at a time a document, and
// the requests that wait for a document's job to end.
#pragma once

#include <QHash>
#include <QList>

#include <functional>

class ImageProcess;
class QObject;

class DocumentJobs {
public:
    // The work of a job, on its own thread; its result.
    using Work = std::function<bool()>;
    // A job's end, on the browser's thread, with the work's result.
    using Ended = std::function<void(bool)>;
    using Step = std::function<void()>;

    // Jobs end on the thread of context (the browser's), which their threads' ends are queued to.
    explicit DocumentJobs(QObject* context);

    // Starts work on process on a thread of its own, a child of the document as its OCR jobs are (the document is
    // not released while it runs, and its page images are in use); ended follows on the browser's thread once the
    // thread has ended, then the requests that wait for the job. False (nothing started) while a job of process runs.
    bool start(ImageProcess* process, Work work, Ended ended);
    // Whether a job of process runs.
    bool busy(const ImageProcess* process) const;
    // then follows the end of the job of process (which runs).
    void whenEnded(const ImageProcess* process, Step then);
    // A cancel: the requests that wait are given up, and the jobs that run are no longer work under way (they end
    // all the same).
    void cancel();
    // Whether a job not cancelled, or a request waiting for a job, is under way.
    bool underWay() const;
    // Jobs that run.
    int size() const { return m_jobs.size(); }
    // Runs hook on each job's thread before its work (empty: nothing).
    void setBeforeWork(std::function<void()> hook) { m_beforeWork = std::move(hook); }

private:
    struct Job {
        bool cancelled = false;  // a cancel came since it began
        QList<Step> waiting;
    };

    // The end of the job of process: its thread has ended.
    void end(const ImageProcess* process, bool result, const Ended& ended);

    QObject* m_context;
    QHash<const ImageProcess*, Job> m_jobs;
    std::function<void()> m_beforeWork;
};
