// Page image files as the receiver deletes them, for tests: their threads, and a hold.
#include "DeletionWatch.h"

#include "Common/PageFileDeletions.h"

namespace page_deletions {
namespace {

class Watch : public PageFileDeletionObserver {
public:
    void deleting(const QString&) override { work.seen(kFile); }
    WorkWatch work;
};

}  // namespace

WorkWatch& watch()
{
    static Watch* const installed = []() {
        auto* made = new Watch;
        setPageFileDeletionObserver(made);
        return made;
    }();
    return installed->work;
}

}  // namespace page_deletions
