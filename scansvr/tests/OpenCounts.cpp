// Openings of received files counted by path, for tests and benchmarks.
#include "OpenCounts.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <mutex>

#include "Document/OpenCount.h"
#include "InstalledObserver.h"

namespace {

class OpenCounter : public OpeningObserver {
public:
    // Openings may come from several threads, so the three counts change together under the mutex
    // that the query functions also take.
    void opened(const QString& path) override
    {
        const QCoreApplication* app = QCoreApplication::instance();
        // With no application object yet, an opening still counts for its path and in the total,
        // but not as a GUI one.
        const bool onGui = app != nullptr && QThread::currentThread() == app->thread();
        std::lock_guard<std::mutex> lock(mutex);
        // The path is the key as given: two spellings of one file count apart.
        ++byPath[path];
        ++all;
        onGuiThread += onGui ? 1 : 0;
    }

    std::mutex mutex;
    QHash<QString, int> byPath;
    int all = 0;
    int onGuiThread = 0;
};

OpenCounter& counter()
{
    return installedOnce<OpenCounter>(setOpeningObserver);
}

// Counting starts with the program.
[[maybe_unused]] const bool g_counting = (counter(), true);

}  // namespace

int openingsOf(const QString& path)
{
    OpenCounter& c = counter();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A path never opened gives 0, and asking adds no entry.
    return c.byPath.value(path);
}

int allOpenings()
{
    OpenCounter& c = counter();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.all;
}

int guiThreadOpenings()
{
    OpenCounter& c = counter();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.onGuiThread;
}

// One lock covers all three, so a concurrent opening falls wholly before or after the reset.
void resetOpenings()
{
    OpenCounter& c = counter();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.byPath.clear();
    c.all = 0;
    c.onGuiThread = 0;
}
