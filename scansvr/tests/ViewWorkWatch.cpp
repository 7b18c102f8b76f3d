// The views' work as the receiver tells it, for tests: its threads, and a hold.
#include "ViewWorkWatch.h"

#include <algorithm>
#include <mutex>

#include "Image/PageImage.h"
#include "InstalledObserver.h"
#include "WorkWatch.h"

namespace view_work {
namespace {

// Hands the kind on as an int; heldWhileTheGuiThreadRuns and doneOffTheGuiThread below cast it the
// same way, so the number asked about is the number reported.
class Watch : public ViewWorkObserver {
public:
    void working(ViewWork kind) override { work.seen(int(kind)); }
    WorkWatch work;
};

WorkWatch& watch()
{
    return installedOnce<Watch>(setViewWorkObserver).work;
}

class PreparedWatch : public PreparedPagesObserver {
public:
    // The two maxima are kept apart: reports of 3 pages with 10 bytes, then 2 pages with 20 bytes,
    // leave 3 and 20, which need not belong to one moment.
    void alive(int pages, qint64 bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        mostPages = std::max(mostPages, pages);
        mostBytes = std::max(mostBytes, bytes);
    }
    std::mutex mutex;
    int mostPages = 0;
    qint64 mostBytes = 0;
};

PreparedWatch& prepared()
{
    return installedOnce<PreparedWatch>(setPreparedPagesObserver);
}

}  // namespace

int mostPreparedPages()
{
    PreparedWatch& w = prepared();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.mostPages;
}

qint64 mostPreparedBytes()
{
    PreparedWatch& w = prepared();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.mostBytes;
}

void resetPreparedPages()
{
    // Both maxima go to 0 under one lock, so a report from a worker cannot fall between them and
    // lose half of itself.
    PreparedWatch& w = prepared();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.mostPages = 0;
    w.mostBytes = 0;
}

::testing::AssertionResult heldWhileTheGuiThreadRuns(ViewWork kind, const std::function<void()>& act)
{
    return watch().heldWhileTheGuiThreadRuns(int(kind), act);
}

::testing::AssertionResult doneOffTheGuiThread(ViewWork kind)
{
    return watch().doneOffTheGuiThread(int(kind));
}

}  // namespace view_work
