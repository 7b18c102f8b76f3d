// Page image files as the receiver deletes them, for tests: their threads, and a hold.
#include "DeletionWatch.h"

#include "Common/PageFileDeletions.h"
#include "InstalledObserver.h"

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
    return installedOnce<Watch>(setPageFileDeletionObserver).work;
}

}  // namespace page_deletions
