// The page image files of documents that go, deleted on a thread of their own.
#include "Common/PageFileDeletions.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <QFile>
#include <QFileInfo>

#include "Common/Config.h"
#include "Common/WorkNames.h"

namespace {

std::atomic<PageFileDeletionObserver*> g_observer{nullptr};

// One thread that deletes what it is handed, in the order it was handed. Never destroyed: a deletion may still run
// while the program ends.
class Deleter {
public:
    static Deleter& instance()
    {
        static auto* deleter = new Deleter;
        return *deleter;
    }

    quint64 hand(PageFiles files)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            std::thread([this]() { run(); }).detach();
            // A program that ends without closing its window lets the deletions end first: they use what the end
            // of the program takes down (the names' reservations, Qt's codecs).
            std::atexit([]() { instance().wait(instance().handed()); });
            m_started = true;
        }
        m_bytes += qMax<qint64>(files.bytes, 0);
        m_queue.push_back(Job{++m_handed, std::move(files)});
        m_work.notify_one();
        return m_handed;
    }

    quint64 handed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed;
    }

    void wait(quint64 ticket)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_doneChanged.wait(lock, [&]() { return m_done >= qMin(ticket, m_handed); });
    }

    qint64 bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    struct Job {
        quint64 ticket;
        PageFiles files;
    };

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_work.wait(lock, [this]() { return !m_queue.empty(); });
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            deletePageFiles(job.files);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bytes -= qMax<qint64>(job.files.bytes, 0);
                m_done = job.ticket;
            }
            m_doneChanged.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_doneChanged;
    std::deque<Job> m_queue;
    quint64 m_handed = 0;
    quint64 m_done = 0;
    qint64 m_bytes = 0;
    bool m_started = false;
};

}  // namespace

void deletePageFiles(const PageFiles& files)
{
    QStringList stuck;
    for (const QString& file : files.files) {
        if (PageFileDeletionObserver* observer = g_observer.load())
            observer->deleting(file);
        // A file gone already (the working folder emptied) is no failure.
        if (::unlink(QFile::encodeName(file).constData()) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                OutputString(QStringLiteral("%1 not deleted: %2").arg(file, qt_error_string(error)), 3);
                stuck << QFileInfo(file).fileName();
            }
        }
    }
    // A file that stays keeps the name of its family taken.
    for (const QString& stem : files.stems) {
        if (std::none_of(stuck.cbegin(), stuck.cend(), [&](const QString& name) { return isOfWorkFamily(name, stem); }))
            releaseWorkStem(files.folder, stem);
    }
}

quint64 deletePageFilesAside(PageFiles files)
{
    return Deleter::instance().hand(std::move(files));
}

quint64 lastPageFileDeletion()
{
    return Deleter::instance().handed();
}

void waitForPageFileDeletions(quint64 ticket)
{
    Deleter::instance().wait(ticket);
}

qint64 pageFileBytesToDelete()
{
    return Deleter::instance().bytes();
}

void setPageFileDeletionObserver(PageFileDeletionObserver* observer)
{
    g_observer.store(observer);
}
