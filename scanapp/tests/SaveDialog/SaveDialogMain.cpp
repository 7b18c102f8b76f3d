// Entry of the save dialog's offscreen tests: a private world, then one QApplication.
#include <QApplication>

#include <gtest/gtest.h>

#include "Common/MetaTypes.h"
#include "SaveDialogSupport.h"
#include "Util/Logger.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    savedlg_test::setUpWorld();
    QApplication app(argc, argv);
    kovrel::registerMetaTypes();
    return RUN_ALL_TESTS();
}
