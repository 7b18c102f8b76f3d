// Work on the browser's documents that runs on a thread of its own, and the requests that wait for it.
#include "Model/DocumentJobs.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

#include "Document/ImageProcess.h"

namespace {

// One job's thread: the hook, then the work; its result is read once the thread has ended.
class JobThread : public QThread {
public:
    JobThread(QObject* document, DocumentJobs::Work work, std::function<void()> before,
              std::shared_ptr<std::atomic<bool>> result)
        : QThread(document)
        , m_work(std::move(work))
        , m_before(std::move(before))
        , m_result(std::move(result))
    {
    }

protected:
    void run() override
    {
        if (m_before)
            m_before();
        m_result->store(m_work());
    }

private:
    DocumentJobs::Work m_work;
    std::function<void()> m_before;
    std::shared_ptr<std::atomic<bool>> m_result;
};

}  // namespace

DocumentJobs::DocumentJobs(QObject* context)
    : m_context(context)
{
}

bool DocumentJobs::start(ImageProcess* process, Work work, Ended ended)
{
    if (process == nullptr || m_jobs.contains(process))
        return false;
    // The result outlives the thread: a document released once the thread has ended goes with it at once.
    const auto result = std::make_shared<std::atomic<bool>>(false);
    JobThread* thread = new JobThread(process, std::move(work), m_beforeWork, result);
    m_jobs.insert(process, Job{});
    QObject::connect(thread, &QThread::finished, m_context,
                     [this, process, guard = QPointer<QThread>(thread), result, ended]() {
                         if (guard)
                             guard->deleteLater();
                         end(process, result->load(), ended);
                     });
    thread->start();
    return true;
}

bool DocumentJobs::busy(const ImageProcess* process) const
{
    return m_jobs.contains(process);
}

void DocumentJobs::whenEnded(const ImageProcess* process, Step then)
{
    const auto found = m_jobs.find(process);
    if (found == m_jobs.end()) {
        then();
        return;
    }
    found->waiting.append(std::move(then));
}

void DocumentJobs::cancel()
{
    for (Job& job : m_jobs) {
        job.cancelled = true;
        job.waiting.clear();
    }
}

bool DocumentJobs::underWay() const
{
    for (const Job& job : m_jobs) {
        if (!job.cancelled || !job.waiting.isEmpty())
            return true;
    }
    return false;
}

void DocumentJobs::end(const ImageProcess* process, bool result, const Ended& ended)
{
    // The document is not read here: it may have been released meanwhile.
    const Job job = m_jobs.take(process);
    ended(result);
    for (const Step& then : job.waiting)
        then();
}
