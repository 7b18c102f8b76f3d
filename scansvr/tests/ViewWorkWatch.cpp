// The views' work as the receiver tells it, for tests: its threads, and a hold.
#include "ViewWorkWatch.h"

#include "WorkWatch.h"

namespace view_work {
namespace {

class Watch : public ViewWorkObserver {
public:
    void working(ViewWork kind) override { work.seen(int(kind)); }
    WorkWatch work;
};

WorkWatch& watch()
{
    static Watch* const installed = []() {
        auto* made = new Watch;
        setViewWorkObserver(made);
        return made;
    }();
    return installed->work;
}

}  // namespace

int count(ViewWork kind)
{
    return watch().count(int(kind));
}

QSet<QThread*> threads(ViewWork kind)
{
    return watch().threads(int(kind));
}

void reset()
{
    watch().reset();
}

void hold(ViewWork kind)
{
    watch().hold(int(kind));
}

int held()
{
    return watch().held();
}

void release()
{
    watch().release();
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
