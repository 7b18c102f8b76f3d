// A receiver's records store committing in a loop, for the test that kills it: puts the record of file i of its
// folder, flushes, and says "i" once it is committed, until it is killed.
#include <stdio.h>

#include <QString>

#include "Common/FileNames.h"
#include "Records/RecordsStore.h"
#include "RecordsStoreSupport.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    installFileNameCodec();
    RecordsStore store(QString::fromLocal8Bit(argv[1]));
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (int i = 1;; ++i) {
        // A thumbnail of the largest kind: a commit writes many pages, and a kill falls among them.
        store.putRecord(folder + QStringLiteral("/scan%1.jpg").arg(i), scansvr_test::storeRecord(i, 200 * 1024));
        if (store.flush()) {
            printf("%d\n", i);
            fflush(stdout);
        }
    }
}
