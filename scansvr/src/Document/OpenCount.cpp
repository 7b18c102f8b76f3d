// Openings of received files, told to an observer that a test or a benchmark installs.
#include "Document/OpenCount.h"

#include <atomic>

namespace {

std::atomic<OpeningObserver*> g_observer{nullptr};

}  // namespace

void setOpeningObserver(OpeningObserver* observer)
{
    g_observer.store(observer);
}

void countOpening(const QString& path)
{
    if (OpeningObserver* observer = g_observer.load())
        observer->opened(path);
}
